#include "common/json_text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/json_plain_ascii.h"

namespace talvenoro {
namespace {

#if defined(__x86_64__)
// Whether any of the bytes is one is_plain_ascii refuses, 32 at a time.
__attribute__((target("avx2"))) bool has_unplain_avx2(const char* p, size_t n) {
  const __m256i space = _mm256_set1_epi8(0x20), del = _mm256_set1_epi8(0x7F);
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  __m256i bad = _mm256_setzero_si256();
  for (size_t i = 0; i < n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // Signed: bytes from 0x80 up are negative, so one compare finds them and the controls.
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi8(space, v));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(v, del));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(v, quote));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(v, backslash));
    if ((i & 4095) == 4064 && !_mm256_testz_si256(bad, bad)) return true;
  }
  return !_mm256_testz_si256(bad, bad);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

// True when every byte is printable ASCII other than the quotation mark and the backslash:
// the string is then its own JSON text between quotes (base64 answers are megabytes of such).
bool is_plain_ascii(std::string_view s) {
  size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) {
    i = s.size() / 32 * 32;
    if (has_unplain_avx2(s.data(), i)) return false;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

namespace {

void append_dump(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_string(std::string& out, const std::string& s) {
  if (!is_plain_ascii(s)) return append_dump(out, Json(s));
  out += '"';
  out += s;
  out += '"';
}

// nlohmann's dump, except that strings without anything to escape are copied as they are
// (its escaper goes byte by byte through a UTF-8 decoder).
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // nlohmann's objects are std::map<std::string, ...>: keys already sort by bytes.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: return append_string(out, value.get_ref<const std::string&>());
    default: return append_dump(out, value);
  }
}

}  // namespace

std::string to_json_text(const Json& value) {
  std::string out;
  if (value.is_string()) out.reserve(value.get_ref<const std::string&>().size() + 2);
  append_json(out, value);
  return out;
}

std::string json_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

}  // namespace talvenoro
