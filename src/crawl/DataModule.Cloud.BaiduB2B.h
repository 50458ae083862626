#pragma once
// The company record of the B2B marketplace as the cloud service stores it (resource "Companies").
#include <cstdint>
#include <string>

#include "DataModule.Cloud.Item.h"

class TCompany final : public ICloudItem {
public:
  static constexpr const char* ResourceName = "Companies";
  // Every company the marketplace lists is in this country.
  static constexpr const char* CountryChina = "中国";

  std::string GetResourceName() const override { return ResourceName; }
  // Fills every field from the result's fields; the country is always CountryChina.
  void FromMultiFieldsData(const TMultiFieldsData& data) override;
  // Members in order: iD, company, createdTime, modifiedTime, country, state, city, address, contact_name,
  // contact_email, contact_tel, contact_qq, contact_wx, product.
  nlohmann::ordered_json ToJson() const override;
  void ReadJson(const nlohmann::ordered_json& object) override;

  int64_t ID() const { return FID; }
  const std::string& Company() const { return FCompany; }
  TCloudDateTime CreatedTime() const { return FCreatedTime; }
  TCloudDateTime ModifiedTime() const { return FModifiedTime; }
  const std::string& Country() const { return FCountry; }
  const std::string& State() const { return FState; }
  const std::string& City() const { return FCity; }
  const std::string& Address() const { return FAddress; }
  const std::string& Contact_Name() const { return FContact_Name; }
  const std::string& Contact_Email() const { return FContact_Email; }
  const std::string& Contact_Tel() const { return FContact_Tel; }
  const std::string& Contact_QQ() const { return FContact_QQ; }
  const std::string& Contact_WX() const { return FContact_WX; }
  const std::string& Product() const { return FProduct; }

private:
  static const TCloudFields<TCompany, 14>& Fields();

  int64_t FID = 0;
  std::string FCompany;
  TCloudDateTime FCreatedTime;
  TCloudDateTime FModifiedTime;
  std::string FCountry;
  std::string FState;
  std::string FCity;
  std::string FAddress;
  std::string FContact_Name;
  std::string FContact_Email;
  std::string FContact_Tel;
  std::string FContact_QQ;
  std::string FContact_WX;
  std::string FProduct;
};
