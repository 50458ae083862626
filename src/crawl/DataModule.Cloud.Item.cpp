#include "DataModule.Cloud.Item.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>


#include "DataProcess.PageAnalyse.Types.h"
#include "Utils.TextCodec.h"

namespace {

constexpr int64_t MsPerDay = 86'400'000;
// 30 December 1899 counted from 1 January 1970.
constexpr int64_t ZeroDateFromUnixEpoch = -25'569;

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + dayOfEra - 719'468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t dayOfEra = days - era * 146'097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Reads exactly count digits at pos.
bool Digits(std::string_view text, size_t& pos, size_t count, int& value) {
  if (pos + count > text.size())
    return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Char(std::string_view text, size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected)
    return false;
  ++pos;
  return true;
}

[[noreturn]] void WrongKind(const char* member, const char* expected) {
  throw std::invalid_argument(std::string("The member \"") + member + "\" is not " + expected);
}

} // namespace

std::string TCloudItemHelper::FormatDateTime(TCloudDateTime value) {
  // The whole days count the date; the fraction, whatever the sign of the value, the time of day.
  const double days = std::trunc(value.Value);
  int64_t msOfDay = std::llround(std::fabs(value.Value - days) * MsPerDay);
  if (msOfDay >= MsPerDay)
    msOfDay = MsPerDay - 1;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(static_cast<int64_t>(days) + ZeroDateFromUnixEpoch, year, month, day);
  char text[64];
  std::snprintf(text, sizeof text, "%.4lld-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", static_cast<long long>(year), month, day,
                static_cast<int>(msOfDay / 3'600'000), static_cast<int>(msOfDay / 60'000 % 60), static_cast<int>(msOfDay / 1000 % 60),
                static_cast<int>(msOfDay % 1000));
  return text;
}

TCloudDateTime TCloudItemHelper::ParseDateTime(std::string_view text) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  bool ok = Digits(text, pos, 4, year) && Char(text, pos, '-') && Digits(text, pos, 2, month) && Char(text, pos, '-') &&
            Digits(text, pos, 2, day) && Char(text, pos, 'T') && Digits(text, pos, 2, hour) && Char(text, pos, ':') &&
            Digits(text, pos, 2, minute) && Char(text, pos, ':') && Digits(text, pos, 2, second);
  if (ok && pos < text.size() && text[pos] == '.') {
    ++pos;
    // Any number of fraction digits; the first three are the milliseconds.
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      ++pos;
    ok = pos > start;
    const std::string fraction = std::string(text.substr(start, std::min<size_t>(3, pos - start))) + "00";
    millis = std::stoi(fraction.substr(0, 3));
  }
  if (ok && pos < text.size() && text[pos] == 'Z')
    ++pos;
  ok = ok && pos == text.size() && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour < 24 &&
       minute < 60 && second < 60;
  if (!ok)
    throw std::invalid_argument("Not a date-time text: " + std::string(text));
  const int64_t days = DaysFromCivil(year, month, day) - ZeroDateFromUnixEpoch;
  const double time = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millis) / MsPerDay;
  // Before the zero date the time of day is counted away from zero, as FormatDateTime reads it.
  return TCloudDateTime{days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time};
}

std::string TCloudItemHelper::FieldValue(const TMultiFieldsData& data, std::string_view title) {
  const auto& titles = data.Titles();
  const auto& values = data.Values();
  for (size_t i = 0; i < titles.size() && i < values.size(); ++i)
    if (TextCodec::EqualsNoCase(titles[i], title))
      return values[i];
  return {};
}

nlohmann::ordered_json TCloudItemHelper::NewObject() { return nlohmann::ordered_json::object(); }

void TCloudItemHelper::RequireObject(const nlohmann::ordered_json& object) {
  if (!object.is_object())
    throw std::invalid_argument("The record is not a JSON object");
}

void TCloudItemHelper::Put(nlohmann::ordered_json& object, const char* member, int64_t value) { object[member] = value; }

void TCloudItemHelper::Put(nlohmann::ordered_json& object, const char* member, TCloudDateTime value) {
  object[member] = FormatDateTime(value);
}

void TCloudItemHelper::Put(nlohmann::ordered_json& object, const char* member, const std::string& value) { object[member] = value; }

void TCloudItemHelper::Take(const nlohmann::ordered_json& object, const char* member, int64_t& value) {
  const auto found = object.find(member);
  if (found == object.end() || found->is_null())
    return;
  if (!found->is_number_integer())
    WrongKind(member, "an integer");
  value = found->get<int64_t>();
}

void TCloudItemHelper::Take(const nlohmann::ordered_json& object, const char* member, TCloudDateTime& value) {
  const auto found = object.find(member);
  if (found == object.end() || found->is_null())
    return;
  if (!found->is_string())
    WrongKind(member, "a date-time text");
  value = ParseDateTime(found->get_ref<const std::string&>());
}

void TCloudItemHelper::Take(const nlohmann::ordered_json& object, const char* member, std::string& value) {
  const auto found = object.find(member);
  if (found == object.end() || found->is_null())
    return;
  if (!found->is_string())
    WrongKind(member, "a text");
  value = found->get<std::string>();
}
