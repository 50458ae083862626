#include <gtest/gtest.h>

#include "CloudTestFields.h"
#include "DataModule.Cloud.Facebook.h"

namespace {

TEST(FacebookRecordTest, TakesEveryFieldByItsTitleInTheServiceOrder) {
  TFacebook page;
  page.FromMultiFieldsData(FieldsData(FacebookTitles(), {"100012", "Café & Co", "餐厅", "About us", "1 Main St", "+1 555", "c@cafe.test",
                                                       "https://cafe.test/", "https://shop.cafe.test/", "https://instagram.test/cafe",
                                                       "https://youtube.test/cafe"}));
  EXPECT_EQ(page.GetResourceName(), "Facebook");
  // The profile links are found although the table titles them in lower case.
  EXPECT_EQ(page.ToJson().dump(),
            R"({"iD":0,"facebook_ID":"100012","facebook_name":"Café & Co","category":"餐厅","details":"About us",)"
            R"("address":"1 Main St","tel":"+1 555","email":"c@cafe.test","web_site":"https://cafe.test/",)"
            R"("web_site_2":"https://shop.cafe.test/","instagram":"https://instagram.test/cafe","youtube":"https://youtube.test/cafe"})");
}

TEST(FacebookRecordTest, ARefillLeavesNothingOfTheEarlierResult) {
  TFacebook page;
  page.FromMultiFieldsData(FieldsData(FacebookTitles(), std::vector<std::string>(FacebookTitles().size(), "v")));
  page.FromMultiFieldsData(FieldsData({"名称", "网址1"}, {"Only", "https://only.test/"}));
  EXPECT_EQ(page.FacebookName(), "Only");
  EXPECT_EQ(page.WebSite(), "https://only.test/");
  for (const std::string& value : {page.FacebookID(), page.Category(), page.Details(), page.Address(), page.Tel(), page.Email(),
                                   page.WebSite_2(), page.Instagram(), page.Youtube()})
    EXPECT_EQ(value, "");
}

TEST(FacebookRecordTest, ReadsTheServiceCopy) {
  TFacebook page;
  page.ReadJson(nlohmann::ordered_json::parse(R"({"iD":3,"facebook_name":"N","instagram":"i","youtube":null})"));
  EXPECT_EQ(page.ID(), 3);
  EXPECT_EQ(page.FacebookName(), "N");
  EXPECT_EQ(page.Instagram(), "i");
  EXPECT_EQ(page.Youtube(), "");
}

} // namespace
