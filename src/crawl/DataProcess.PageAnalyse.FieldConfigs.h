#pragma once
// The built-in field tables of the two business sources (the company listings of the B2B marketplace and
// the pages of the social network) and the decoders their rules use. The titles are part of the data
// format: they are the result columns and the keys by which the cloud records are filled.
#include <string>
#include <string_view>

#include "DataProcess.PageAnalyse.Types.h"

// JSON string unescaping (\u4e2d becomes its character); a value that is not valid JSON string content
// comes back unchanged.
std::string JSONDecodeValue(std::string_view value);
// HTML entities decoded, then the tags of the decoded text removed.
std::string HTMLDecodeValue(std::string_view value);
// Percent escapes become their bytes, read as UTF-8 (invalid sequences become U+FFFD). Only percent
// escapes are decoded: a "+" stays a "+", since the values are addresses, not form fields.
std::string URLDecodeValue(std::string_view value);

// The social network's outbound-link redirector, through which its pages link to other sites.
inline constexpr std::string_view DefaultFacebookRedirectorHost = "l.facebook.com";
// The redirector host the process-wide manager builds its table with. Start-up sets it from the
// configuration before anything asks for the manager; the manager reads it once, when it is created.
std::string FacebookRedirectorHost();
void SetFacebookRedirectorHost(std::string host);

class TFieldConfigManager {
public:
  // Builds both tables (InitBaiduB2B, then InitFacebook with the given redirector host).
  explicit TFieldConfigManager(std::string_view facebookRedirectorHost = DefaultFacebookRedirectorHost);

  const TFieldsConfig& BaiduB2BConfig() const { return FBaiduB2BConfig; }
  const TFieldsConfig& FacebookConfig() const { return FFacebookConfig; }

  // Appends the ten rules of the marketplace's company page, whose data stand in it as JSON members.
  static void InitBaiduB2B(TFieldsConfig& table);
  // Appends the eleven rules of the social network's page; the last two find outbound links through
  // the redirector host (written into the pattern literally).
  static void InitFacebook(TFieldsConfig& table, std::string_view redirectorHost);

  // Gives every rule of a table read back from a task's parameter file, which keeps no decoders, the
  // decoder of the rule with the same title in the built-in table that holds every one of its titles
  // (so a table of either source gets its own decoders, even though both have an "Email" rule). A table
  // whose titles no built-in table holds is left as it is: false. An empty table: true, nothing to do.
  bool RestoreDecoders(TFieldsConfig& table) const;

private:
  TFieldsConfig FBaiduB2BConfig;
  TFieldsConfig FFacebookConfig;
};

// The process-wide manager, created on first request (thread-safe) and kept until the program ends.
const TFieldConfigManager& GetFieldConfigManager();
