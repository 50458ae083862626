#include "DataModule.Cloud.BaiduB2B.h"

const TCloudFields<TCompany, 14>& TCompany::Fields() {
  // The titles are those of the marketplace's field table: the columns of its results.
  static const TCloudFields<TCompany, 14> fields{{
      {"iD", nullptr, &TCompany::FID},
      {"company", "公司名称", &TCompany::FCompany},
      {"createdTime", nullptr, &TCompany::FCreatedTime},
      {"modifiedTime", nullptr, &TCompany::FModifiedTime},
      {"country", nullptr, &TCompany::FCountry},
      {"state", "省", &TCompany::FState},
      {"city", "市", &TCompany::FCity},
      {"address", "联系地址", &TCompany::FAddress},
      {"contact_name", "联系人", &TCompany::FContact_Name},
      {"contact_email", "Email", &TCompany::FContact_Email},
      {"contact_tel", "联系电话", &TCompany::FContact_Tel},
      {"contact_qq", "QQ号", &TCompany::FContact_QQ},
      {"contact_wx", "微信号", &TCompany::FContact_WX},
      {"product", "主营商品", &TCompany::FProduct},
  }};
  return fields;
}

void TCompany::FromMultiFieldsData(const TMultiFieldsData& data) {
  TCloudItemHelper::Fill(*this, Fields(), data);
  FCountry = CountryChina;
}

nlohmann::ordered_json TCompany::ToJson() const { return TCloudItemHelper::ToJson(*this, Fields()); }

void TCompany::ReadJson(const nlohmann::ordered_json& object) { TCloudItemHelper::ReadJson(*this, Fields(), object); }
