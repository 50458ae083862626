#pragma once
// The page record of the social network as the cloud service stores it (resource "Facebook").
#include <cstdint>
#include <string>

#include "DataModule.Cloud.Item.h"

class TFacebook final : public ICloudItem {
public:
  static constexpr const char* ResourceName = "Facebook";

  std::string GetResourceName() const override { return ResourceName; }
  void FromMultiFieldsData(const TMultiFieldsData& data) override;
  // Members in order: iD, facebook_ID, facebook_name, category, details, address, tel, email, web_site,
  // web_site_2, instagram, youtube.
  nlohmann::ordered_json ToJson() const override;
  void ReadJson(const nlohmann::ordered_json& object) override;

  int64_t ID() const { return FID; }
  const std::string& FacebookID() const { return FFacebookID; }
  const std::string& FacebookName() const { return FFacebookName; }
  const std::string& Category() const { return FCategory; }
  const std::string& Details() const { return FDetails; }
  const std::string& Address() const { return FAddress; }
  const std::string& Tel() const { return FTel; }
  const std::string& Email() const { return FEmail; }
  const std::string& WebSite() const { return FWebSite; }
  const std::string& WebSite_2() const { return FWebSite_2; }
  const std::string& Instagram() const { return FInstagram; }
  const std::string& Youtube() const { return FYoutube; }

private:
  static const TCloudFields<TFacebook, 12>& Fields();

  int64_t FID = 0;
  std::string FFacebookID;
  std::string FFacebookName;
  std::string FCategory;
  std::string FDetails;
  std::string FAddress;
  std::string FTel;
  std::string FEmail;
  std::string FWebSite;
  std::string FWebSite_2;
  std::string FInstagram;
  std::string FYoutube;
};
