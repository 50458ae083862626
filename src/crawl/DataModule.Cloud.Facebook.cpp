#include "DataModule.Cloud.Facebook.h"

const TCloudFields<TFacebook, 12>& TFacebook::Fields() {
  // The titles are those of the social network's field table, where the two profile links are titled
  // in lower case: the look-up ignores case.
  static const TCloudFields<TFacebook, 12> fields{{
      {"iD", nullptr, &TFacebook::FID},
      {"facebook_ID", "ID", &TFacebook::FFacebookID},
      {"facebook_name", "名称", &TFacebook::FFacebookName},
      {"category", "类别", &TFacebook::FCategory},
      {"details", "资料", &TFacebook::FDetails},
      {"address", "地址", &TFacebook::FAddress},
      {"tel", "电话", &TFacebook::FTel},
      {"email", "Email", &TFacebook::FEmail},
      {"web_site", "网址1", &TFacebook::FWebSite},
      {"web_site_2", "网址2", &TFacebook::FWebSite_2},
      {"instagram", "Instagram", &TFacebook::FInstagram},
      {"youtube", "Youtube", &TFacebook::FYoutube},
  }};
  return fields;
}

void TFacebook::FromMultiFieldsData(const TMultiFieldsData& data) { TCloudItemHelper::Fill(*this, Fields(), data); }

nlohmann::ordered_json TFacebook::ToJson() const { return TCloudItemHelper::ToJson(*this, Fields()); }

void TFacebook::ReadJson(const nlohmann::ordered_json& object) { TCloudItemHelper::ReadJson(*this, Fields(), object); }
