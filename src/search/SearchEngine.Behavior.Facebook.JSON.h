#pragma once
// The part of the social network's captured search response that becomes results: the page profiles
// at data.serpResponse.results.edges[].relay_rendering_strategy.view_model.profile.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TFacebookProfile {
  std::string ProfileUrl; // "profile_url"; read, not used
  std::string Url;        // "url"
  std::string Name;       // "name"
  bool operator==(const TFacebookProfile&) const = default;
};

// The profiles of the edges in order. A missing object on the way counts as empty (an edge without a
// profile gives empty texts), and so does a member that is null. Nothing when the body does not start
// with a JSON object, or when an object on the way to the edges, or the edges themselves, have the
// wrong kind; an edge whose own members have the wrong kind is left out, the others stay. Only the first
// JSON value of the body is read: the site may send several documents one after the other.
std::optional<std::vector<TFacebookProfile>> TryParseFacebookResponse(std::string_view body);
