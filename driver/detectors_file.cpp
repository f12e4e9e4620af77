// The detectors file of gaplimit exclusion --detectors: JSON read with
// nlohmann-json, each key checked for its type and passed to what reads its
// option, every refusal naming the file, the detector, the key and the value.
#include "driver/detectors_file.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "driver/command_inputs.h"
#include "driver/subcommand.h"

namespace gaplimit::driver {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// A value as it stands in the file, cut short when long.
std::string shown(const json& v) {
  // A value is shown as compact JSON. Text over 80 characters keeps its first 77 and gains three
  // dots, so what goes into a message stays within 80.
  std::string s = v.dump();
  if (s.size() > 80) s = s.substr(0, 77) + "...";
  return s;
}

// Words for the "must be ..., not ..." messages of text, number and flag. Null is what remains
// once the other kinds are ruled out.
const char* type_name(const json& v) {
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return "null";
}

// One detector's object of the file, and how its messages begin.
class Entry {
 public:
  // Holds a reference to the object, not a copy, so the parsed JSON must outlive the Entry. The
  // prefix reads like det.json: detectors[1] ("Ge"). A name that is not a text is left out here
  // and refused later, when detector_of reads it.
  Entry(const std::string& source, std::size_t index, const json& object, const fs::path& base)
      : source_(source), base_(base), object_(object) {
    where_ = source + ": detectors[" + std::to_string(index) + "]";
    const auto name = object.find("name");
    if (name != object.end() && name->is_string())
      where_ += " (\"" + name->get<std::string>() + "\")";
  }

  // Looks the value up again to quote it, so the key must be present. A missing key goes through
  // refuse_plain instead. With range [5,2] the message ends: range [5,2]: need 0 <= LO < HI keV.
  [[noreturn]] void refuse(const std::string& key, const std::string& what) const {
    throw CommandError(where_ + ": " + key + " " + shown(at(key)) + ": " + what);
  }
  // For refusals with no single value to quote: a missing key, an unknown one, a name used twice,
  // or a rule of the whole detector.
  [[noreturn]] void refuse_plain(const std::string& what) const {
    throw CommandError(where_ + ": " + what);
  }
  const std::string& where() const { return where_; }

  // The value of a key ("background.expected" reaches into the object).
  const json& at(const std::string& key) const {
    // Splits at the first dot, so "background.expected" becomes at("background").at("expected").
    // An absent key makes nlohmann-json throw its own exception, not a CommandError, so callers
    // ask has or need first.
    const auto dot = key.find('.');
    if (dot == std::string::npos) return object_.at(key);
    return object_.at(key.substr(0, dot)).at(key.substr(dot + 1));
  }
  // A key whose value is null counts as present, so it is refused for its type rather than taken
  // as left out. A dotted key is absent when its outer value is missing or is not an object.
  bool has(const std::string& key) const {
    const auto dot = key.find('.');
    if (dot == std::string::npos) return object_.contains(key);
    const auto outer = object_.find(key.substr(0, dot));
    return outer != object_.end() && outer->is_object() && outer->contains(key.substr(dot + 1));
  }
  // Called before the readers below, which take the key's presence for granted; `what` tells the
  // user what to supply.
  void need(const std::string& key, const std::string& what) const {
    if (!has(key)) refuse_plain("no \"" + key + "\": " + what);
  }

  std::string text(const std::string& key) const {
    if (!at(key).is_string()) refuse(key, std::string("must be a text, not ") + type_name(at(key)));
    return at(key).get<std::string>();
  }
  // Whole numbers pass too and are converted, so 1000 and 1000.0 read the same.
  double number(const std::string& key) const {
    if (!at(key).is_number())
      refuse(key, std::string("must be a number, not ") + type_name(at(key)));
    return at(key).get<double>();
  }
  bool flag(const std::string& key) const {
    if (!at(key).is_boolean())
      refuse(key, std::string("must be true or false, not ") + type_name(at(key)));
    return at(key).get<bool>();
  }
  // Checks only the shape, exactly two numbers. Their order and limits are left to the caller;
  // `form` ends the message with what the two numbers mean.
  std::pair<double, double> pair(const std::string& key, const std::string& form) const {
    const json& v = at(key);
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) {
      refuse(key, "must be a list of two numbers, " + form);
    }
    return {v[0].get<double>(), v[1].get<double>()};
  }
  // A path, relative to the file's folder unless absolute.
  std::string path(const std::string& key) const {
    // The path is joined and tidied as text, without touching the disk: with base "runs",
    // "../xe.txt" becomes "xe.txt" and "xe.txt" becomes "runs/xe.txt". A lone "-" is refused
    // because the events reader takes it for standard input.
    const std::string p = text(key);
    if (p.empty()) refuse(key, "an empty path");
    if (p == "-") refuse(key, "standard input cannot be a detector's file; name the file");
    const fs::path q(p);
    return (q.is_absolute() ? q : base_ / q).lexically_normal().string();
  }

  // f(), with any refusal it throws told as this key's.
  template <class F>
  auto reading(const std::string& key, F&& f) const -> decltype(f()) {
    // The result passes through unchanged. Every handler ends in refuse, which does not return, so
    // no value is needed after them. InputError comes before the general handler because its
    // detail can be told without the library's field name, the key already standing in the
    // message.
    try {
      return f();
    } catch (const dm::InputError& e) {
      // The detail's leading blanks go because refuse puts its own ": " before it. If nothing but
      // blanks is left, the whole message is used.
      const std::size_t start = e.detail().find_first_not_of(' ');
      refuse(key, start == std::string::npos ? e.what() : e.detail().substr(start));
    } catch (const CommandError& e) {
      refuse(key, e.what());
    } catch (const std::exception& e) {
      refuse(key, e.what());
    }
  }

  // Keys not in `known` are refused, listing the known ones.
  void only(const json& object, const std::string& prefix,
            std::initializer_list<const char*> known) const {
    // Stops at the first unknown key. `prefix` is "background." for the nested object, so its keys
    // are named as at and has spell them.
    for (const auto& [key, value] : object.items()) {
      bool found = false;
      for (const char* k : known) found = found || key == k;
      if (found) continue;
      std::string list;
      for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      refuse_plain("unknown key \"" + prefix + key + "\"; the keys are " + list);
    }
  }

 private:
  std::string source_;
  fs::path base_;
  const json& object_;
  std::string where_;
};

// Builds one detector in an order that matters: the range comes before the background spectrum and
// the events, which are both held to it, and the energy scale before the quenching, which depends
// on it. The events are read after the other settings, so a wrong setting is refused before that
// file is opened. A key left out leaves the library's default in place.
DetectorEntry detector_of(const Entry& in, const json& object) {
  in.only(object, "",
          {"name", "events", "target", "exposure", "range", "efficiency", "resolution",
           "energy_scale", "quenching", "lindhard_k", "column", "skip_header", "background"});
  DetectorEntry out;
  dm::Detector& d = out.detector;
  in.need("target", "every detector needs its target (Xe, Ge, CaWO4, Ge-76, ...)");
  d.target = in.reading("target", [&] { return dm::Target::parse(in.text("target")); });
  // The default is the target's text as written, so two unnamed detectors with target "Xe" get the
  // same name and parse_detectors_file refuses the second.
  d.name = in.has("name") ? in.text("name") : in.text("target");
  if (d.name.empty())
    in.refuse("name", "an empty name; give the detector a name or leave the key out");
  in.need("exposure", "every detector needs its exposure (kg day, or a text such as \"2 t yr\")");
  // A bare number is taken as kg day, and a text goes through the parser that knows units. Any
  // other kind of value falls to number, which refuses it.
  d.exposure_kg_day =
      in.at("exposure").is_string()
          ? in.reading("exposure", [&] { return dm::parse_exposure_kg_day(in.text("exposure")); })
          : in.number("exposure");
  in.need("range", "every detector needs the energies it searches, [LO, HI] keV");
  const auto [lo, hi] = in.pair("range", "[LO, HI] keV");
  d.range_keV = Range{lo, hi};
  // Zero is allowed as the lower end, so [0, 40] passes while [5, 5] and [5, 2] are refused.
  if (!(lo >= 0 && lo < hi)) in.refuse("range", "need 0 <= LO < HI keV");
  if (in.has("efficiency")) {
    d.efficiency = in.reading("efficiency", [&] { return Curve::file(in.path("efficiency")); });
  }
  if (in.has("resolution")) {
    const auto [a, b] = in.pair("resolution", "[A, B] for sigma_E = A sqrt(E) + B E");
    d.resolution = dm::Resolution{a, b};
  }
  if (in.has("energy_scale")) {
    d.energy_scale =
        in.reading("energy_scale", [&] { return dm::parse_energy_scale(in.text("energy_scale")); });
  }
  // Kept optional so that a missing k can be told from a given one when Quenching::parse receives
  // it.
  std::optional<double> k;
  if (in.has("lindhard_k")) k = in.number("lindhard_k");
  if (in.has("quenching") || k) {
    if (d.energy_scale != dm::EnergyScale::ee) {
      // Names the key that is really in the file, since refuse must find it to quote its value.
      const std::string key = in.has("quenching") ? "quenching" : "lindhard_k";
      in.refuse(key, "applies only with \"energy_scale\": \"ee\"");
    }
    // A lindhard_k on its own means the Lindhard model with that k. A text with a colon, such as
    // "Na:0.3,I:0.09", is passed on as factors, so a table file's name must not contain one.
    std::string q = in.has("quenching") ? in.text("quenching") : "lindhard";
    // A table file is named relative to the detectors file, like every path.
    if (q != "lindhard" && q.find(':') == std::string::npos) q = in.path("quenching");
    d.quenching = in.reading(in.has("quenching") ? "quenching" : "lindhard_k",
                             [&] { return dm::Quenching::parse(q, k); });
  }
  if (in.has("background")) {
    const json& b = in.at("background");
    if (!b.is_object())
      in.refuse("background", "must be an object of spectrum, expected and known");
    in.only(b, "background.", {"spectrum", "expected", "known"});
    if (in.has("background.spectrum")) {
      // The resolved path is kept in the entry for the reports, while the detector gets the curve
      // itself taken over the search range set above.
      out.background_spectrum = in.path("background.spectrum");
      d.background.spectrum = in.reading("background.spectrum", [&] {
        return Spectrum(Curve::file(out.background_spectrum), d.range_keV);
      });
    }
    if (in.has("background.expected")) {
      d.background.expected = in.number("background.expected");
      // Recorded because the number alone would not show whether the file gave it.
      out.background_expected_given = true;
    }
    if (in.has("background.known")) d.background.known = in.flag("background.known");
  }
  EventColumn column;
  if (in.has("column")) {
    const json& c = in.at("column");
    // The parser stores whole numbers without a sign as unsigned, so 2 passes while -1 and 2.0 do
    // not; 0 fails because columns count from 1. The number is stored as text, in the same field
    // as a header name.
    if (c.is_number_unsigned() && c.get<std::uint64_t>() >= 1) {
      column.column = std::to_string(c.get<std::uint64_t>());
    } else if (c.is_string() && !c.get<std::string>().empty()) {
      column.column = c.get<std::string>();
    } else {
      in.refuse("column", "must be a column number from 1 or the column's name in the header");
    }
    column.chosen = true;
  }
  if (in.has("skip_header")) {
    const json& s = in.at("skip_header");
    // As for the column, -1 and 1.0 are refused; here 0 is accepted.
    if (!s.is_number_unsigned())
      in.refuse("skip_header", "must be a whole number of lines, 0 or more");
    column.skip_header = static_cast<std::int64_t>(s.get<std::uint64_t>());
  }
  in.need("events", "every detector needs its file of observed energies");
  out.events_path = in.path("events");
  std::istringstream no_input;
  // The ends by init-captures: Debian's clang (the fuzz build) captures no
  // structured binding.
  d.events_keV = in.reading("events", [&, lo = lo, hi = hi] {
    const Events events = read_events(out.events_path, column, no_input);
    check_events_within(events, lo, hi, "energy");
    return events.values;
  });
  // Runs once everything is set, since it judges the detector as a whole. The field it names is
  // the library's and may not be a key present in the file, so no value is looked up.
  try {
    d.check();
  } catch (const dm::InputError& e) {
    in.refuse_plain(e.field() + e.detail());
  }
  return out;
}

}  // namespace

DetectorsFile parse_detectors_file(std::string_view text, const std::string& source,
                                   const fs::path& base) {
  // nlohmann-json keeps the last of a key given twice: that is refused here.
  std::vector<std::set<std::string>> keys;
  // One set of keys for each object still open, the innermost at the back. "name" in two detectors
  // lands in two sets and is fine; "name" twice in one detector fails to insert. Only the first
  // repeat is kept for the message.
  std::string twice;
  const json::parser_callback_t note_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys.emplace_back();
    if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == json::parse_event_t::key && !keys.empty() && twice.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      twice = parsed.get<std::string>();
    }
    // True keeps every value, so the callback only watches the parse.
    return true;
  };
  json top;
  try {
    top = json::parse(text.begin(), text.end(), note_keys);
  } catch (const json::exception& e) {  // a syntax error, a number beyond a double (1e999)
    std::string what = e.what();
    if (const auto end = what.find("] ");
        what.rfind("[json.", 0) == 0 && end != std::string::npos) {
      what = what.substr(end + 2);
    }
    throw CommandError(source + ": not a JSON file: " + what);
  }
  if (!twice.empty()) {
    throw CommandError(source + ": the key \"" + twice +
                       "\" is given twice in one object; give each key once");
  }
  // Starts with a blank because it is appended straight after "need" and "the file holds".
  const char* form = " a JSON object {\"detectors\": [{\"name\": ..., \"events\": ..., ...}, ...]}";
  if (!top.is_object() || !top.contains("detectors")) {
    throw CommandError(source + ": need" + form);
  }
  for (const auto& [key, value] : top.items()) {
    if (key != "detectors") {
      throw CommandError(source + ": unknown key \"" + key + "\" at the top; the file holds" +
                         form);
    }
  }
  const json& list = top.at("detectors");
  if (!list.is_array() || list.empty()) {
    throw CommandError(source + ": \"detectors\" " + shown(list) +
                       ": need a list of one or more detectors");
  }
  // Checked before the loop, so an overlong list is refused before any file it names is opened.
  if (list.size() > kMaxDetectors) {
    throw CommandError(source + ": " + std::to_string(list.size()) + " detectors, more than " +
                       std::to_string(kMaxDetectors));
  }
  DetectorsFile file;
  file.source = source;
  // Maps each name to the index that first used it. With "Xe" at 0 and again at 2, the refusal is
  // told by detectors[2] and points back to detectors[0].
  std::map<std::string, std::size_t> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) {
      throw CommandError(source + ": detectors[" + std::to_string(i) + "] " + shown(list[i]) +
                         ": each detector is an object of keys");
    }
    const Entry in(source, i, list[i], base);
    file.detectors.push_back(detector_of(in, list[i]));
    // Taken from the finished detector rather than from the JSON, so names defaulted from the
    // target are compared too.
    const std::string& name = file.detectors.back().detector.name;
    if (const auto [it, fresh] = names.emplace(name, i); !fresh) {
      in.refuse_plain("the name \"" + name + "\" is also detectors[" + std::to_string(it->second) +
                      "]'s; give each detector a name of its own (\"name\")");
    }
  }
  return file;
}

DetectorsFile read_detectors_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError("--detectors " + path + ": cannot open the file");
  std::string text;
  char buffer[65536];
  // The last, short block makes read fail but still counts its bytes, so gcount keeps the loop
  // going once more. A file of 70000 bytes comes as 65536, then 4464, then 0, which ends it.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so an endless input is dropped at most one buffer past the limit. A
    // file of exactly 1048576 bytes is accepted.
    if (text.size() > kMaxDetectorsFileBytes) {
      throw CommandError("--detectors " + path + ": larger than " +
                         std::to_string(kMaxDetectorsFileBytes) +
                         " bytes; a detectors file is short");
    }
  }
  // The loop ends alike at the end of the file and on a failed read; bad() tells them apart, so a
  // partly read file is not parsed.
  if (in.bad()) throw CommandError("--detectors " + path + ": read error");
  // For "runs/det.json" the base is "runs"; for a plain "det.json" it is empty, and paths are then
  // relative to the working directory.
  return parse_detectors_file(text, path, fs::path(path).parent_path());
}

}  // namespace gaplimit::driver
