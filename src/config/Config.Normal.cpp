#include "Config.Normal.h"

nlohmann::ordered_json TConfigNormal::ToJson() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["simulateBrowserDig"] = FSimulateBrowserDig;
  value["needSave"] = FNeedSave;
  value["extractMore"] = FExtractMore;
  value["viewLogDetails"] = FViewLogDetails;
  value["netTimeOut"] = FNetTimeOut;
  return value;
}

void TConfigNormal::ReadJson(const nlohmann::ordered_json& value) {
  if (value.contains("simulateBrowserDig"))
    FSimulateBrowserDig = value.at("simulateBrowserDig").get<bool>();
  if (value.contains("needSave"))
    FNeedSave = value.at("needSave").get<bool>();
  if (value.contains("extractMore"))
    FExtractMore = value.at("extractMore").get<bool>();
  if (value.contains("viewLogDetails"))
    FViewLogDetails = value.at("viewLogDetails").get<bool>();
  if (value.contains("netTimeOut"))
    FNetTimeOut = value.at("netTimeOut").get<int32_t>();
}
