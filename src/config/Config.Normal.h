#pragma once
// General settings, edited in the settings dialog.
#include <cstdint>

#include <nlohmann/json.hpp>

class TConfigNormal {
public:
  // New tasks download their pages with the browser instead of the HTTP client.
  bool SimulateBrowserDig() const { return FSimulateBrowserDig; }
  void SetSimulateBrowserDig(bool value) { FSimulateBrowserDig = value; }
  // When true as the configuration is freed, the file is written once more.
  bool NeedSave() const { return FNeedSave; }
  void SetNeedSave(bool value) { FNeedSave = value; }
  // Copied into the page-analysis parameters of new tasks.
  bool ExtractMore() const { return FExtractMore; }
  void SetExtractMore(bool value) { FExtractMore = value; }
  // Crawl windows connect their URL and page logs only when true.
  bool ViewLogDetails() const { return FViewLogDetails; }
  void SetViewLogDetails(bool value) { FViewLogDetails = value; }
  // Network time-out in seconds (the dialogs hand milliseconds to the tasks); the dialog allows 5 to 300.
  int32_t NetTimeOut() const { return FNetTimeOut; }
  void SetNetTimeOut(int32_t value) { FNetTimeOut = value; }

  // "simulateBrowserDig", "needSave", "extractMore", "viewLogDetails", "netTimeOut".
  nlohmann::ordered_json ToJson() const;
  // Overwrites the members present; throws nlohmann::json::exception for a member of the wrong kind.
  void ReadJson(const nlohmann::ordered_json& value);

  bool operator==(const TConfigNormal&) const = default;

private:
  bool FSimulateBrowserDig = false;
  bool FNeedSave = false;
  bool FExtractMore = false;
  bool FViewLogDetails = false;
  int32_t FNetTimeOut = 30;
};
