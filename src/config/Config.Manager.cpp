#include "Config.Manager.h"

#include <filesystem>
#include <optional>

#include "Auth.Facebook.h"
#include "Config.Hosts.h"
#include "DataModule.Cloud.h"
#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "Project.Log.h"
#include "Utils.Assert.h"
#include "Utils.IO.h"
#include "Utils.OwnFile.h"

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

std::unique_ptr<TConfigManager> GlobalConfig;

bool IsBlankText(std::string_view text) {
  if (text.starts_with(Bom))
    text.remove_prefix(Bom.size());
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

const nlohmann::ordered_json& Section(const nlohmann::ordered_json& root, const char* name) {
  const auto& section = root.at(name);
  if (!section.is_object())
    throw std::invalid_argument(std::string("config member is not an object: ") + name);
  return section;
}

} // namespace

TConfigManager::~TConfigManager() {
  if (!FConfigNormal.NeedSave())
    return;
  FConfigNormal.SetNeedSave(false);
  try {
    Save();
  } catch (const std::exception& e) {
    QoroLogWrapper::Error("TConfigManager save failed: " + std::string(e.what()));
  }
}

std::unique_ptr<TConfigManager> TConfigManager::CreateFromFile(const std::string& fileName) {
  auto config = std::make_unique<TConfigManager>();
  std::optional<std::string> bytes;
  std::string failure;
  try {
    bytes = QoroFile::ReadOwnFile(fileName);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (bytes) {
    std::unique_ptr<TConfigManager> read;
    try {
      std::string_view text(*bytes);
      if (text.starts_with(Bom))
        text.remove_prefix(Bom.size());
      const auto root = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, true, false);
      if (root.is_object()) {
        read = std::make_unique<TConfigManager>();
        if (root.contains("configNormal"))
          read->FConfigNormal.ReadJson(Section(root, "configNormal"));
        if (root.contains("uRLFilter"))
          read->FURLFilter.ReadJson(Section(root, "uRLFilter"));
        if (root.contains("configDefault"))
          read->FConfigDefault.ReadJson(Section(root, "configDefault"));
        config = std::move(read);
      } else if (!root.is_null()) {
        failure = "it holds no JSON object";
      }
    } catch (const std::exception& e) {
      // An empty or blank file is no damage: nothing was lost.
      if (IsBlankText(*bytes))
        failure.clear();
      else
        failure = e.what();
      // Half read, it must never write itself anywhere when it goes.
      if (read)
        read->FConfigNormal.SetNeedSave(false);
    }
  }
  if (!failure.empty()) {
    // Unreadable, not JSON, or a member of the wrong kind: the defaults, but the user's settings (hosts,
    // keys, tokens) are kept aside before any save replaces the file.
    std::string kept;
    if (bytes) {
      try {
        kept = "; it is kept as " + TOwnFile::KeepDamagedCopy(fileName, *bytes);
      } catch (const std::exception& e) {
        kept = std::string("; a copy could not be kept: ") + e.what();
      }
    }
    QoroLogWrapper::Error("The settings file " + fileName + " can not be read (" + failure + "); the defaults are used" + kept);
  }
  // The file's own "fileName" is never used: the file could send later saves elsewhere.
  config->FFileName = fileName;
  return config;
}

std::string TConfigManager::ToJsonText() const {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["fileName"] = FFileName;
  root["configNormal"] = FConfigNormal.ToJson();
  root["uRLFilter"] = FURLFilter.ToJson();
  root["configDefault"] = FConfigDefault.ToJson();
  // Invalid UTF-8 in a stored keyword must not make the save fail.
  return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void TConfigManager::Save() const { QoroFile::SaveBytesAtomic(FFileName, std::string(Bom) + ToJsonText(), 0600); }

void InitConfigManager(const std::string& dataDir) {
  const std::string file = (std::filesystem::path(dataDir) / TConfigManager::ConfigFileName).string();
  GlobalConfig = TConfigManager::CreateFromFile(file);

  // Hand the hosts to the units that read them from process-wide settings.
  const TConfigDefault& values = GlobalConfig->ConfigDefault();
  const TEngineEndpoints endpoints = TEngineEndpoints::FromConfig(values);
  TCloudSettings cloud = CloudSettings();
  cloud.Host = endpoints.Cloud;
  const std::string token = values.GetValue(TEngineEndpoints::CloudTokenKey);
  cloud.Token = token.empty() ? std::string(TCloudSettings::DefaultToken) : token;
  SetCloudSettings(cloud);
  SetFacebookRedirectorHost(endpoints.FacebookRedirector);
  TAuthFacebookSettings login = AuthFacebookSettings();
  login.Host = endpoints.Facebook;
  SetAuthFacebookSettings(login);
}

TConfigManager& GetConfigManager() {
  QoroAssert(GlobalConfig != nullptr, "Please Call InitConfigManager");
  return *GlobalConfig;
}

bool HasConfigManager() { return GlobalConfig != nullptr; }

void FreeConfigManager() {
  std::unique_ptr<TConfigManager> config = std::move(GlobalConfig);
  GlobalConfig.reset();
  config.reset();
}
