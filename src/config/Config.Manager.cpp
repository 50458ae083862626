#include "Config.Manager.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Auth.Facebook.h"
#include "Config.Hosts.h"
#include "DataModule.Cloud.h"
#include "DataProcess.PageAnalyse.FieldConfigs.h"
#include "Project.Log.h"
#include "Utils.Assert.h"
#include "Utils.IO.h"

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

std::unique_ptr<TConfigManager> GlobalConfig;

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
  try {
    std::ifstream in(fileName, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.starts_with(Bom))
        text.erase(0, Bom.size());
      const auto root = nlohmann::ordered_json::parse(text);
      // An array, a plain value or null is no configuration: the defaults stay.
      if (root.is_object()) {
        auto read = std::make_unique<TConfigManager>();
        if (root.contains("configNormal"))
          read->FConfigNormal.ReadJson(Section(root, "configNormal"));
        if (root.contains("uRLFilter"))
          read->FURLFilter.ReadJson(Section(root, "uRLFilter"));
        if (root.contains("configDefault"))
          read->FConfigDefault.ReadJson(Section(root, "configDefault"));
        config = std::move(read);
      }
    }
  } catch (const std::exception&) {
    // Unreadable, not JSON, or a member of the wrong kind: as if there were no file.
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
