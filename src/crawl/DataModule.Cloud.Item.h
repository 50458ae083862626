#pragma once
// The records that the cloud collection service stores, as the uploader builds them from a multi-field
// result: what every record kind offers, and the field tables that map a record's fields to the
// service's JSON members and to the result titles they are filled from.
//
// The service's JSON is plain object JSON: one member per field in field order, date-times as
// "YYYY-MM-DDTHH:NN:SS.zzzZ" texts of the stored value with no time-zone conversion.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

class TMultiFieldsData;

// A date-time as days since 30 December 1899 00:00 (the fraction is the time of day); 0 is that moment.
struct TCloudDateTime {
  double Value = 0;
  bool operator==(const TCloudDateTime&) const = default;
};

class ICloudItem {
public:
  virtual ~ICloudItem() = default;
  // The REST resource of the record kind ("Companies", "Facebook").
  virtual std::string GetResourceName() const = 0;
  // Fills the record from a result: every field with a result title takes the value under that title
  // (ASCII case ignored), or "" when the result has no such title. Nothing of an earlier fill remains.
  virtual void FromMultiFieldsData(const TMultiFieldsData& data) = 0;
  // The request body: one member per field, in field order.
  virtual nlohmann::ordered_json ToJson() const = 0;
  // Overwrites the fields whose members are present in a JSON object (null keeps the field's value);
  // unknown members are ignored. A member of the wrong kind throws std::invalid_argument.
  virtual void ReadJson(const nlohmann::ordered_json& object) = 0;
};

// One field of a cloud record: its JSON member, the result title it is filled from (nullptr: not filled
// from results) and the field itself.
template <class T>
struct TCloudField {
  const char* Member;
  const char* Title;
  std::variant<int64_t T::*, TCloudDateTime T::*, std::string T::*> Field;
};

template <class T, size_t N>
using TCloudFields = std::array<TCloudField<T>, N>;

class TCloudItemHelper {
public:
  // "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ" of the stored value: 0 gives "1899-12-30T00:00:00.000Z".
  static std::string FormatDateTime(TCloudDateTime value);
  // The reverse of FormatDateTime; the fraction of seconds and the final "Z" may be absent. Text of
  // another form throws std::invalid_argument.
  static TCloudDateTime ParseDateTime(std::string_view text);

  // The value of the first result field whose title equals title (ASCII case ignored); "" when none.
  static std::string FieldValue(const TMultiFieldsData& data, std::string_view title);

  template <class T, size_t N>
  static void Fill(T& item, const TCloudFields<T, N>& fields, const TMultiFieldsData& data) {
    for (const auto& field : fields)
      if (field.Title)
        if (auto* text = std::get_if<std::string T::*>(&field.Field))
          item.*(*text) = FieldValue(data, field.Title);
  }

  template <class T, size_t N>
  static nlohmann::ordered_json ToJson(const T& item, const TCloudFields<T, N>& fields) {
    nlohmann::ordered_json object = NewObject();
    for (const auto& field : fields)
      std::visit([&](auto member) { Put(object, field.Member, item.*member); }, field.Field);
    return object;
  }

  template <class T, size_t N>
  static void ReadJson(T& item, const TCloudFields<T, N>& fields, const nlohmann::ordered_json& object) {
    RequireObject(object);
    for (const auto& field : fields)
      std::visit([&](auto member) { Take(object, field.Member, item.*member); }, field.Field);
  }

private:
  static nlohmann::ordered_json NewObject();
  static void RequireObject(const nlohmann::ordered_json& object);
  static void Put(nlohmann::ordered_json& object, const char* member, int64_t value);
  static void Put(nlohmann::ordered_json& object, const char* member, TCloudDateTime value);
  static void Put(nlohmann::ordered_json& object, const char* member, const std::string& value);
  static void Take(const nlohmann::ordered_json& object, const char* member, int64_t& value);
  static void Take(const nlohmann::ordered_json& object, const char* member, TCloudDateTime& value);
  static void Take(const nlohmann::ordered_json& object, const char* member, std::string& value);
};
