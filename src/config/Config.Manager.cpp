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

std::unique_ptr<TConfigManager> GlobalConfig;

const nlohmann::ordered_json& Section(const nlohmann::ordered_json& root, const char* name) {
  const auto& section = root.at(name);
  if (!section.is_object())
    throw TJsonConversionError(TJsonConversionError::jfWrongType, std::string("config member is not an object: ") + name);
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
  std::string failure;
  std::exception_ptr cause;
  bool contentAtFault = false;
  std::optional<nlohmann::ordered_json> root;
  try {
    root = TOwnFile::LoadJsonObject(fileName);
  } catch (const TJsonConversionError& e) {
    failure = e.what();
    cause = std::current_exception();
    contentAtFault = true;
  } catch (const TFileTooLarge& e) {
    failure = e.what();
    cause = std::current_exception();
    contentAtFault = true;
  } catch (const std::exception& e) {
    failure = e.what(); // not opened or not read: it is left where it is
    cause = std::current_exception();
  }
  if (root) {
    auto read = std::make_unique<TConfigManager>();
    try {
      // The program always writes every section: an empty object is what a cut-off save leaves.
      if (root->empty())
        throw TJsonConversionError(TJsonConversionError::jfEmptyObject, "it holds an empty object");
      if (root->contains("configNormal"))
        read->FConfigNormal.ReadJson(Section(*root, "configNormal"));
      if (root->contains("uRLFilter"))
        read->FURLFilter.ReadJson(Section(*root, "uRLFilter"));
      if (root->contains("configDefault"))
        read->FConfigDefault.ReadJson(Section(*root, "configDefault"));
      config = std::move(read);
    } catch (const std::exception& e) {
      failure = e.what();
      cause = std::current_exception();
      contentAtFault = true;
      // Half read, it must never write itself anywhere when it goes.
      read->FConfigNormal.SetNeedSave(false);
    }
  }
  if (!failure.empty()) {
    // The defaults; the user's settings (hosts, keys, tokens) are moved aside before any save replaces
    // the file, and the user is told where they are.
    TConfigResetNotice notice{fileName, failure, cause, {}};
    std::string kept;
    if (contentAtFault) {
      try {
        notice.KeptAs = TOwnFile::MoveDamagedAside(fileName);
        kept = "; it is kept as " + notice.KeptAs;
      } catch (const std::exception& e) {
        kept = std::string("; it could not be kept aside: ") + e.what();
      }
    }
    QoroLogWrapper::Error("The settings file " + fileName + " can not be read (" + failure + "); the defaults are used" + kept);
    config->FResetNotice = std::move(notice);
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

void TConfigManager::Save() const { TOwnFile::SaveText(FFileName, ToJsonText()); }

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
