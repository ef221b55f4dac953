/*
 * Turns a JSON description into the bytes of an SMBIOS file: leading zeros, entry point, then the
 * structure table. The table is built first, because the entry point states its length and
 * structure count. Each described structure goes through its own StructureBuilder, which collects
 * the formatted area and the strings while fields are added and joins them in finish().
 * Descriptions that cannot be built raise exceptions, which only writeSmbiosTable turns into a
 * false return and an error text.
 */
#include "qevSmbiosGen.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qevsim {
namespace {

void put16(std::vector<uint8_t>& v, size_t at, unsigned x) {
  v[at] = x & 0xFF;
  v[at + 1] = (x >> 8) & 0xFF;
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// A missing member and a JSON null both give the fallback; a value of another kind throws, naming
// the key.
unsigned number(const Json::Value& s, const char* key, unsigned fallback) {
  const Json::Value& v = s[key];
  if (v.isNull()) return fallback;
  if (!v.isIntegral()) throw std::runtime_error(std::string("\"") + key + "\" must be a number");
  return v.asUInt();
}

// Characters other than hex digits are skipped, so separators are free: "12-34 ab" gives 12 34 AB.
std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex) {
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() % 2 != 0) throw std::runtime_error("odd number of hex digits: " + hex);
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

struct Pci {
  unsigned segment = 0xFFFF, bus = 0xFF, devfn = 0xFF;
};

Pci parsePci(const Json::Value& v) {
  Pci p;
  if (v.isNull()) return p;
  unsigned seg, bus, dev, fn;
  char tail;
  // The trailing %c catches extra text: with it sscanf returns 5, not 4, and the address is
  // refused.
  if (!v.isString() || sscanf(v.asCString(), "%x:%x:%x.%x%c", &seg, &bus, &dev, &fn, &tail) != 4 ||
      seg > 0xFFFF || bus > 0xFF || dev > 0x1F || fn > 7)
    throw std::runtime_error("bad PCI address (want ssss:bb:dd.f)");
  p.segment = seg;
  p.bus = bus;
  // The device takes the upper five bits and the function the lower three: 03.1 gives 0x19.
  p.devfn = (dev << 3) | fn;
  return p;
}

// Builds one structure: header, formatted area, string set.
class StructureBuilder {
 public:
  // Keeps a reference to s, which must outlive the builder. The length byte, area_[1], stays 0
  // until finish() knows it.
  StructureBuilder(const Json::Value& s, unsigned handle) : s_(s) {
    area_.assign(4, 0);
    area_[0] = static_cast<uint8_t>(number(s, "type", 0));
    put16(area_, 2, number(s, "handle", handle));
  }
  void byte(size_t at, unsigned v) {
    grow(at + 1);
    area_[at] = v & 0xFF;
  }
  void word(size_t at, unsigned v) {
    grow(at + 2);
    put16(area_, at, v);
  }
  // A text field: its string number at offset at.
  void text(size_t at, const char* key) {
    const Json::Value& v = s_[key];
    unsigned n = 0;
    if (v.isIntegral()) {
      n = v.asUInt();
    } else if (v.isString() && !v.asString().empty()) {
      // String numbers start at 1 and follow the order of the text() calls; a repeated text gets a
      // second entry.
      strings_.push_back(v.asString());
      n = static_cast<unsigned>(strings_.size());
    }
    byte(at, n);
  }
  void raw(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) byte(4 + i, bytes[i]);
  }
  std::vector<uint8_t> finish(unsigned defaultLength) {
    size_t length = number(s_, "length", defaultLength);
    if (length < 2 || length > 255) throw std::runtime_error("formatted length 2 to 255");
    grow(length);
    area_[1] = static_cast<uint8_t>(length);
    // Cutting affects the formatted area only: type 1 with "length": 25 loses offsets 0x19 and
    // 0x1A, yet their strings stay in the set.
    std::vector<uint8_t> out(area_.begin(), area_.begin() + length);
    std::vector<std::string> set = strings_;
    // An explicit list replaces the collected texts but not the string numbers already written in
    // the area.
    if (s_.isMember("strings")) {
      set.clear();
      for (const Json::Value& t : s_["strings"]) set.push_back(t.asString());
    }
    for (const std::string& t : set) {
      out.insert(out.end(), t.begin(), t.end());
      out.push_back(0);
    }
    // Each string brings its own NUL and one more closes the set: A and B give 41 00 42 00 00. An
    // empty set needs this extra NUL to end in two as well.
    if (set.empty()) out.push_back(0);
    if (!s_.get("missingDoubleNul", false).asBool()) out.push_back(0);
    return out;
  }

 private:
  void grow(size_t n) {
    if (area_.size() < n) area_.resize(n, 0);
  }
  const Json::Value& s_;
  std::vector<uint8_t> area_;
  std::vector<std::string> strings_;
};

std::vector<uint8_t> buildStructure(const Json::Value& s, unsigned handle) {
  if (!s.isObject() || !s["type"].isIntegral())
    throw std::runtime_error("every structure needs a numeric \"type\"");
  StructureBuilder b(s, handle);
  unsigned type = s["type"].asUInt();
  unsigned length = 4;
  // Raw bytes bypass the per-type fields; the length defaults to the header plus the bytes given.
  if (s.isMember("raw")) {
    b.raw(hexBytes(s["raw"].asString()));
    length = 4 + static_cast<unsigned>(hexBytes(s["raw"].asString()).size());
    return b.finish(length);
  }
  switch (type) {
    case 1: {
      b.text(0x04, "manufacturer");
      b.text(0x05, "productName");
      b.text(0x06, "version");
      b.text(0x07, "serialNumber");
      std::vector<uint8_t> uuid(16, 0);
      if (s.isMember("uuid")) {
        uuid = hexBytes(s["uuid"].asString());
        if (uuid.size() != 16) throw std::runtime_error("uuid needs 32 hex digits");
      }
      for (size_t i = 0; i < 16; ++i) b.byte(0x08 + i, uuid[i]);
      b.byte(0x18, number(s, "wakeUpType", 6));
      b.text(0x19, "skuNumber");
      b.text(0x1A, "family");
      length = 27;
      break;
    }
    case 9: {
      Pci p = parsePci(s["pci"]);
      b.text(0x04, "designation");
      b.byte(0x05, number(s, "slotType", 0xB6));
      b.byte(0x06, number(s, "busWidth", 0x0D));
      b.byte(0x07, number(s, "currentUsage", s.isMember("pci") ? 4 : 3));
      b.byte(0x08, number(s, "slotLength", 4));
      b.word(0x09, number(s, "id", 0));
      b.byte(0x0B, number(s, "characteristics1", 0x04));
      b.byte(0x0C, number(s, "characteristics2", 0x01));
      b.word(0x0D, p.segment);
      b.byte(0x0F, p.bus);
      b.byte(0x10, p.devfn);
      length = 17;
      break;
    }
    case 41: {
      Pci p = parsePci(s["pci"]);
      b.text(0x04, "designation");
      unsigned dt = number(s, "deviceType", 5) & 0x7F;
      // Bit 7 was masked off above, so "enabled" alone decides it: device type 5 becomes 0x85.
      if (s.get("enabled", true).asBool()) dt |= 0x80;
      b.byte(0x05, dt);
      b.byte(0x06, number(s, "instance", 1));
      // Without "pci" this type stores zeros, not the all-ones defaults of Pci that type 9 stores.
      b.word(0x07, s.isMember("pci") ? p.segment : 0);
      b.byte(0x09, s.isMember("pci") ? p.bus : 0);
      b.byte(0x0A, s.isMember("pci") ? p.devfn : 0);
      length = 11;
      break;
    }
    default:
      break;
  }
  return b.finish(length);
}

}  // namespace

std::vector<uint8_t> buildSmbiosTable(const Json::Value& d) {
  if (!d.isObject()) throw std::runtime_error("the description must be a JSON object");
  std::vector<uint8_t> table;
  unsigned count = 0, maxSize = 0;
  const Json::Value& structures = d["structures"];
  if (!structures.isNull() && !structures.isArray())
    throw std::runtime_error("\"structures\" must be an array");
  for (Json::ArrayIndex i = 0; i < structures.size(); ++i) {
    // The default handle follows the array position, so an explicit handle on one structure does
    // not shift the others.
    std::vector<uint8_t> s = buildStructure(structures[i], 0x0100 + i);
    table.insert(table.end(), s.begin(), s.end());
    maxSize = std::max<unsigned>(maxSize, static_cast<unsigned>(s.size()));
    ++count;
  }
  if (d.get("endOfTable", true).asBool()) {
    const uint8_t eot[] = {127, 4, 0xFF, 0xFE, 0, 0};
    table.insert(table.end(), eot, eot + sizeof eot);
    ++count;
  }

  unsigned anchor = number(d, "anchorOffset", 0);
  unsigned epLength = number(d, "entryPointLength", 0x1F);
  // The fixed fields below run up to offset 0x1E, so a shorter entry point could not hold them.
  if (epLength < 0x1F || epLength > 0xFF) throw std::runtime_error("entryPointLength 31 to 255");
  unsigned major = 2, minor = 8;
  if (d["version"].isArray() && d["version"].size() == 2) {
    major = d["version"][0].asUInt();
    minor = d["version"][1].asUInt();
  }
  std::vector<uint8_t> ep(epLength, 0);
  ep[0] = '_', ep[1] = 'S', ep[2] = 'M', ep[3] = '_';
  ep[5] = static_cast<uint8_t>(epLength);
  ep[6] = static_cast<uint8_t>(major);
  ep[7] = static_cast<uint8_t>(minor);
  put16(ep, 0x08, maxSize);
  const char dmi[] = "_DMI_";
  for (int i = 0; i < 5; ++i) ep[0x10 + i] = dmi[i];
  // The extra may be negative; it changes only the declared length, not the table.
  long declared =
      static_cast<long>(table.size()) + static_cast<long>(d.get("tableLengthExtra", 0).asInt());
  if (declared < 0 || declared > 0xFFFF) throw std::runtime_error("table length out of range");
  put16(ep, 0x16, static_cast<unsigned>(declared));
  put32(ep, 0x18, anchor + epLength);
  put16(ep, 0x1C, count);
  ep[0x1E] = static_cast<uint8_t>(((major % 10) << 4) | (minor % 10));
  // The order matters: this inner checksum over 0x10 to 0x1E must be stored first, since the sum
  // for ep[4] covers the whole entry point, ep[0x15] included. Both checksum bytes are still 0
  // while summed.
  uint8_t sum = 0;
  for (int i = 0x10; i < 0x1F; ++i) sum += ep[i];
  ep[0x15] = static_cast<uint8_t>(-sum);
  sum = 0;
  for (uint8_t b : ep) sum += b;
  ep[4] = static_cast<uint8_t>(-sum);

  std::vector<uint8_t> file(anchor, 0);
  file.insert(file.end(), ep.begin(), ep.end());
  file.insert(file.end(), table.begin(), table.end());
  size_t cut = number(d, "truncate", 0);
  // Cutting the whole size or more leaves an empty file instead of wrapping below zero.
  file.resize(cut >= file.size() ? 0 : file.size() - cut);
  return file;
}

std::vector<uint8_t> buildSmbiosTableFromText(const std::string& jsonText) {
  Json::CharReaderBuilder rb;
  Json::Value d;
  std::string errors;
  std::istringstream in(jsonText);
  if (!Json::parseFromStream(rb, in, &d, &errors)) throw std::runtime_error("bad JSON: " + errors);
  return buildSmbiosTable(d);
}

bool writeSmbiosTable(const Json::Value& description, const std::string& path, std::string* error) {
  try {
    // Built before the file is opened, so a bad description leaves an existing file untouched.
    std::vector<uint8_t> bytes = buildSmbiosTable(description);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes, so the test of out afterwards also sees late write errors.
    out.close();
    if (!out) {
      if (error) *error = "cannot write " + path;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace qevsim
