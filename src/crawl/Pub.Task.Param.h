#pragma once
// What the run parameters of both task kinds share: the parameters of the three pipeline stages, and their
// members in a task's "param.json" ("uRLFilterParam", "downloadPageParam", "pageAnalyseParam").
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "DataProcess.DownloadPage.h"
#include "DataProcess.PageAnalyse.h"
#include "DataProcess.URLFilter.h"

class TDigTaskStageParams {
public:
  TURLFilterParam& URLFilterParam() { return FURLFilterParam; }
  const TURLFilterParam& URLFilterParam() const { return FURLFilterParam; }
  TDownloadPageParam& DownloadPageParam() { return FDownloadPageParam; }
  const TDownloadPageParam& DownloadPageParam() const { return FDownloadPageParam; }
  TPageAnalyseParam& PageAnalyseParam() { return FPageAnalyseParam; }
  const TPageAnalyseParam& PageAnalyseParam() const { return FPageAnalyseParam; }

  bool operator==(const TDigTaskStageParams&) const = default;

protected:
  // Appends the three members, in this order, to a JSON object.
  void WriteStageParams(nlohmann::ordered_json& out) const;
  // Takes the three members that are present; the others keep their defaults.
  void ReadStageParams(const nlohmann::ordered_json& value);
  // Throws TJsonConversionError naming fileName and the first value of `given` (the object read from the
  // file) that the parameters did not take as it stands: null or a value of another kind (a number
  // written as text, an object where a list belongs), a list of another length, a name outside its set.
  // `taken` is what the parameters read from `given` write again. Unknown members are no fault; a member
  // inside a part may be missing (it keeps its default).
  // Then the same, naming them, when `given` lacks any of the parts every saved task has (the members of
  // `taken`, which the program always writes): such a file ("{}", or one cut down by hand) would give a
  // task of defaults that saves them over the user's parameters.
  static void CheckEveryValueTaken(const nlohmann::ordered_json& given, const nlohmann::ordered_json& taken, const std::string& fileName);

private:
  TURLFilterParam FURLFilterParam;
  TDownloadPageParam FDownloadPageParam;
  TPageAnalyseParam FPageAnalyseParam;
};

// Keeps a parameter file that cannot be read aside as "<fileName>.damaged" (once for the same bytes), and
// leaves the file itself as it is. Returns the text for the reason: "; it is kept as <copy>", or why no
// copy could be kept ("" when the file's bytes cannot be read at all, or are too many to be read: it stays
// as the only copy). keptAs, when given, is set to the copy's name ("" when none was kept).
std::string KeepDamagedParamFile(const std::string& fileName, std::string* keptAs = nullptr);
