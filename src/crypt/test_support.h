// Test-only helpers (header only, never part of the library): hex
// conversion, a small reader of PDF object syntax, and turning an
// /Encrypt dictionary into an EncryptDict the way the document store does.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypt/types.h"

namespace dovel_crypt::test {

inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0) out.push_back(static_cast<std::uint8_t>(hi * 16));
    return out;
}

template <class Bytes>
std::string to_hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// A parsed PDF value.
struct Value {
    enum Kind { Null, Bool, Number, String, Name, Array, Dict, Ref } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string text;  // string bytes or name
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> entries;
    std::uint32_t num = 0, gen = 0;

    const Value* get(std::string_view key) const {
        for (const auto& [k, v] : entries)
            if (k == key) return &v;
        return nullptr;
    }
    std::vector<std::uint8_t> bytes() const { return bytes_of(text); }
};

class Reader {
  public:
    explicit Reader(std::string_view s, std::size_t pos = 0) : s_(s), pos_(pos) {}
    std::size_t pos() const { return pos_; }

    Value read() {
        skip();
        Value v;
        if (pos_ >= s_.size()) return v;
        const char c = s_[pos_];
        if (s_.substr(pos_, 2) == "<<") return dict();
        if (c == '<') return hexstring();
        if (c == '(') return literal();
        if (c == '[') return array();
        if (c == '/') {
            v.kind = Value::Name;
            v.text = name();
            return v;
        }
        const std::string word = token();
        if (word == "true" || word == "false") {
            v.kind = Value::Bool;
            v.boolean = word == "true";
            return v;
        }
        if (word == "null" || word.empty()) return v;
        v.kind = Value::Number;
        v.number = std::strtod(word.c_str(), nullptr);
        // An integer followed by another integer and R is a reference.
        const std::size_t save = pos_;
        skip();
        const std::string second = token();
        skip();
        if (!second.empty() && pos_ < s_.size() && s_[pos_] == 'R' &&
            (pos_ + 1 >= s_.size() || !std::isalnum(static_cast<unsigned char>(s_[pos_ + 1])))) {
            ++pos_;
            v.kind = Value::Ref;
            v.num = static_cast<std::uint32_t>(v.number);
            v.gen = static_cast<std::uint32_t>(std::strtoul(second.c_str(), nullptr, 10));
            return v;
        }
        pos_ = save;
        return v;
    }

    void skip() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '%') {
                while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    std::string token() {
        std::string out;
        while (pos_ < s_.size() &&
               std::string_view("()<>[]{}/% \t\r\n\f").find(s_[pos_]) == std::string_view::npos &&
               s_[pos_] != '\0')
            out += s_[pos_++];
        return out;
    }

  private:
    std::string name() {
        ++pos_;
        const std::string raw = token();
        std::string decoded;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] == '#' && k + 2 < raw.size()) {
                decoded +=
                    static_cast<char>(std::strtol(raw.substr(k + 1, 2).c_str(), nullptr, 16));
                k += 2;
            } else {
                decoded += raw[k];
            }
        }
        return decoded;
    }
    Value dict() {
        pos_ += 2;
        Value v;
        v.kind = Value::Dict;
        for (;;) {
            skip();
            if (pos_ >= s_.size()) return v;
            if (s_.substr(pos_, 2) == ">>") {
                pos_ += 2;
                return v;
            }
            if (s_[pos_] != '/') {
                ++pos_;
                continue;
            }
            std::string key = name();
            v.entries.emplace_back(std::move(key), read());
        }
    }
    Value array() {
        ++pos_;
        Value v;
        v.kind = Value::Array;
        for (;;) {
            skip();
            if (pos_ >= s_.size()) return v;
            if (s_[pos_] == ']') {
                ++pos_;
                return v;
            }
            v.items.push_back(read());
        }
    }
    Value hexstring() {
        ++pos_;
        const std::size_t end = s_.find('>', pos_);
        Value v;
        v.kind = Value::String;
        const auto b = hex(s_.substr(pos_, end - pos_));
        v.text.assign(b.begin(), b.end());
        pos_ = end == std::string_view::npos ? s_.size() : end + 1;
        return v;
    }
    Value literal() {
        ++pos_;
        Value v;
        v.kind = Value::String;
        int depth = 1;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '\\' && pos_ < s_.size()) {
                char e = s_[pos_++];
                switch (e) {
                    case 'n':
                        v.text += '\n';
                        break;
                    case 'r':
                        v.text += '\r';
                        break;
                    case 't':
                        v.text += '\t';
                        break;
                    case 'b':
                        v.text += '\b';
                        break;
                    case 'f':
                        v.text += '\f';
                        break;
                    case '\r':
                        if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
                        break;
                    case '\n':
                        break;
                    default:
                        if (e >= '0' && e <= '7') {
                            int n = e - '0';
                            for (int k = 0;
                                 k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7';
                                 ++k)
                                n = n * 8 + (s_[pos_++] - '0');
                            v.text += static_cast<char>(n);
                        } else {
                            v.text += e;
                        }
                }
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) break;
            v.text += c;
        }
        return v;
    }

    std::string_view s_;
    std::size_t pos_;
};

inline Value parse(std::string_view text) {
    return Reader(text).read();
}

// One indirect object of a file: its number, generation, value and, for a
// stream, the stored data.
struct Indirect {
    std::uint32_t num = 0, gen = 0;
    Value value;
    std::optional<std::string> stream;
    bool is_stream = false;     // "stream" follows the dictionary
    std::size_t data_at = 0;    // where the stream data starts, when it is one
};

// Every "N G obj" of an uncompressed file, with stream data cut by a direct
// /Length.
inline std::vector<Indirect> indirect_objects(std::string_view file) {
    std::vector<Indirect> out;
    for (std::size_t at = file.find(" obj"); at != std::string_view::npos;
         at = file.find(" obj", at + 4)) {
        std::size_t start = at;
        int spaces = 0;
        while (start > 0 && (std::isdigit(static_cast<unsigned char>(file[start - 1])) ||
                             (file[start - 1] == ' ' && spaces++ == 0)))
            --start;
        Reader header(file, start);
        const std::string n = header.token();
        header.skip();
        const std::string g = header.token();
        if (n.empty() || g.empty()) continue;
        Indirect obj;
        obj.num = static_cast<std::uint32_t>(std::strtoul(n.c_str(), nullptr, 10));
        obj.gen = static_cast<std::uint32_t>(std::strtoul(g.c_str(), nullptr, 10));
        Reader body(file, at + 4);
        obj.value = body.read();
        body.skip();
        if (file.substr(body.pos(), 6) == "stream" && obj.value.kind == Value::Dict) {
            std::size_t data = body.pos() + 6;
            if (file[data] == '\r') ++data;
            if (file[data] == '\n') ++data;
            obj.is_stream = true;
            obj.data_at = data;
            const Value* length = obj.value.get("Length");
            if (length && length->kind == Value::Number)
                obj.stream =
                    std::string(file.substr(data, static_cast<std::size_t>(length->number)));
        }
        out.push_back(std::move(obj));
    }
    return out;
}

inline Method method_of_cfm(const Value* cfm) {
    if (!cfm || cfm->kind != Value::Name) return Method::Identity;
    if (cfm->text == "AESV3") return Method::AesV3;
    if (cfm->text == "AESV2") return Method::AesV2;
    if (cfm->text == "V2") return Method::Rc4;
    return Method::Identity;
}

// The EncryptDict of a parsed /Encrypt dictionary (direct values only).
inline EncryptDict encrypt_dict(const Value& d) {
    EncryptDict e;
    auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        const Value* v = d.get(key);
        if (!v || v->kind != Value::Number) return std::nullopt;
        return static_cast<std::int64_t>(v->number);
    };
    auto name = [&](const char* key, std::string fallback) {
        const Value* v = d.get(key);
        return v && v->kind == Value::Name ? v->text : fallback;
    };
    auto string = [&](const char* key) {
        const Value* v = d.get(key);
        return v && v->kind == Value::String ? v->bytes() : std::vector<std::uint8_t>();
    };
    e.filter = name("Filter", "");
    e.v = integer("V").value_or(0);
    e.r = integer("R").value_or(0);
    e.o = string("O");
    e.u = string("U");
    e.oe = string("OE");
    e.ue = string("UE");
    e.perms = string("Perms");
    if (auto p = integer("P")) e.p = static_cast<std::int32_t>(static_cast<std::uint32_t>(*p));
    if (const Value* m = d.get("EncryptMetadata"); m && m->kind == Value::Bool)
        e.encrypt_metadata = m->boolean;
    e.stmf = name("StmF", "Identity");
    e.strf = name("StrF", "Identity");
    e.eff = name("EFF", "");
    std::int64_t cf_length = 0;
    if (const Value* cf = d.get("CF"); cf && cf->kind == Value::Dict) {
        for (const auto& [key, filter] : cf->entries) {
            if (filter.kind != Value::Dict) continue;
            e.crypt_filters.emplace_back(key, method_of_cfm(filter.get("CFM")));
            const Value* len = filter.get("Length");
            if (key == "StdCF" && len && len->kind == Value::Number)
                cf_length = static_cast<std::int64_t>(len->number);
        }
    }
    if (e.v >= 5)
        e.length = 256;
    else if (e.v == 4)
        e.length = cf_length <= 0 ? 128 : cf_length <= 32 ? cf_length * 8 : cf_length;
    else
        e.length = integer("Length").value_or(40);
    return e;
}

}  // namespace dovel_crypt::test
