#include <gtest/gtest.h>

#include <stdexcept>

#include "CloudTestFields.h"
#include "DataModule.Cloud.BaiduB2B.h"

namespace {

TMultiFieldsData FullCompany() {
  return FieldsData(BaiduB2BTitles(), {"\"甲\"公司", "张三", "zs@a.test", "12345", "wx_1", "010-1", "螺丝/螺母", "广东", "深圳", "南山路 1 号"});
}

TEST(CompanyTest, TakesEveryFieldByItsTitleInTheServiceOrder) {
  TCompany company;
  company.FromMultiFieldsData(FullCompany());
  EXPECT_EQ(company.GetResourceName(), "Companies");
  EXPECT_EQ(company.ToJson().dump(),
            R"({"iD":0,"company":"\"甲\"公司","createdTime":"1899-12-30T00:00:00.000Z","modifiedTime":"1899-12-30T00:00:00.000Z",)"
            R"("country":"中国","state":"广东","city":"深圳","address":"南山路 1 号","contact_name":"张三","contact_email":"zs@a.test",)"
            R"("contact_tel":"010-1","contact_qq":"12345","contact_wx":"wx_1","product":"螺丝/螺母"})");
}

TEST(CompanyTest, ARefillLeavesNothingOfTheEarlierResult) {
  TCompany company;
  company.FromMultiFieldsData(FullCompany());
  // A page without QQ number (and a result that lacks some titles altogether).
  company.FromMultiFieldsData(FieldsData({"公司名称", "QQ号", "市"}, {"乙公司", "", "广州"}));
  const auto json = company.ToJson();
  EXPECT_EQ(json["company"], "乙公司");
  EXPECT_EQ(json["contact_qq"], "");
  EXPECT_EQ(json["city"], "广州");
  for (const char* member : {"state", "address", "contact_name", "contact_email", "contact_tel", "contact_wx", "product"})
    EXPECT_EQ(json[member], "") << member;
  EXPECT_EQ(json["country"], "中国");
  EXPECT_EQ(json["iD"], 0);
}

TEST(CompanyTest, ReadsTheServiceCopy) {
  TCompany company;
  company.FromMultiFieldsData(FullCompany());
  company.ReadJson(nlohmann::ordered_json::parse(
      R"({"iD":17,"company":"丙","createdTime":"2024-01-02T03:04:05.006Z","contact_qq":null,"unknown":[1],"country":"CN"})"));
  EXPECT_EQ(company.ID(), 17);
  EXPECT_EQ(company.Company(), "丙");
  EXPECT_EQ(TCloudItemHelper::FormatDateTime(company.CreatedTime()), "2024-01-02T03:04:05.006Z");
  EXPECT_EQ(TCloudItemHelper::FormatDateTime(company.ModifiedTime()), "1899-12-30T00:00:00.000Z");
  EXPECT_EQ(company.Contact_QQ(), "12345"); // null keeps the value
  EXPECT_EQ(company.Country(), "CN");
  EXPECT_EQ(company.City(), "深圳");

  for (const char* text : {R"({"iD":"17"})", R"({"company":5})", R"({"createdTime":"yesterday"})", R"([1,2])", R"("x")"})
    EXPECT_THROW(company.ReadJson(nlohmann::ordered_json::parse(text)), std::invalid_argument) << text;
}

} // namespace
