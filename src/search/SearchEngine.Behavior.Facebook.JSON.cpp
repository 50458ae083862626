/*
 * Turns a captured search response body into page profiles with nlohmann::json. The first JSON
 * value is parsed, and ObjectMember walks the fixed object path down to the edges. Each edge then
 * becomes one profile through ProfileOfEdge and TextMember. A wrong kind on the shared path fails
 * the whole body, while a wrong kind inside one edge fails only that edge.
 */
#include "SearchEngine.Behavior.Facebook.JSON.h"

#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using json = nlohmann::json;

// The member as an object: nullptr when absent or null (an empty object on the way), throws
// type_error when it is anything else.
const json* ObjectMember(const json& parent, const char* name) {
  const auto it = parent.find(name);
  if (it == parent.end() || it->is_null())
    return nullptr;
  if (!it->is_object())
    throw json::type_error::create(302, std::string("\"") + name + "\" is no object", &*it);
  return &*it;
}

std::string TextMember(const json* parent, const char* name) {
  if (!parent)
    return "";
  const auto it = parent->find(name);
  if (it == parent->end() || it->is_null())
    return "";
  return it->get<std::string>(); // type_error for a non-text
}

TFacebookProfile ProfileOfEdge(const json& edge) {
  if (edge.is_null())
    return {};
  if (!edge.is_object())
    throw json::type_error::create(302, "an edge is no object", &edge);
  const json* strategy = ObjectMember(edge, "relay_rendering_strategy");
  const json* viewModel = strategy ? ObjectMember(*strategy, "view_model") : nullptr;
  const json* profile = viewModel ? ObjectMember(*viewModel, "profile") : nullptr;
  return TFacebookProfile{TextMember(profile, "profile_url"), TextMember(profile, "url"), TextMember(profile, "name")};
}

} // namespace

std::optional<std::vector<TFacebookProfile>> TryParseFacebookResponse(std::string_view body) {
  json response;
  try {
    std::istringstream stream{std::string(body)};
    // operator>> stops after the first complete value, so trailing documents are neither read nor
    // an error; malformed input throws parse_error, which is caught below.
    stream >> response; // the first value only
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!response.is_object())
    return std::nullopt;
  std::vector<TFacebookProfile> profiles;
  try {
    const json* data = ObjectMember(response, "data");
    const json* serp = data ? ObjectMember(*data, "serpResponse") : nullptr;
    const json* results = serp ? ObjectMember(*serp, "results") : nullptr;
    // A body like {"data":null}, or one with no serpResponse, ends here with an empty list rather
    // than with nothing.
    if (!results)
      return profiles;
    const auto edges = results->find("edges");
    if (edges == results->end() || edges->is_null())
      return profiles;
    if (!edges->is_array())
      return std::nullopt;
    // An edge {"relay_rendering_strategy":{"view_model":{"profile":{"url":5}}}} throws in
    // TextMember and is skipped, while a null edge still adds a profile with empty texts.
    for (const json& edge : *edges) {
      try {
        profiles.push_back(ProfileOfEdge(edge));
      } catch (const json::exception&) {
        // One odd edge does not cost the others.
      }
    }
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return profiles;
}
