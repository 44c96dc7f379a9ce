#include "edit/tint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/colour.h"

namespace dovel_edit::colour::tint {

namespace {

using dovel_cos::object::Object;

// Pairs of (min, max) read from a numeric array; empty when the count is odd.
std::vector<std::pair<double, double>> tn_pairs(const std::vector<double>& v) {
    std::vector<std::pair<double, double>> out;
    if (v.size() % 2 != 0) return out;
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) out.emplace_back(v[i], v[i + 1]);
    return out;
}

double tn_clamp(double x, std::pair<double, double> r) {
    if (std::isnan(x)) x = r.first;
    return std::clamp(x, std::min(r.first, r.second), std::max(r.first, r.second));
}

std::optional<std::vector<std::uint8_t>> tn_decode(const Document& doc, const dovel_cos::object::Stream& s,
                                                   dovel_cos::budget::DecodeBudget* budget) {
    const auto view = doc.decoding_view(s);
    auto d = budget ? budget->decode_within(view, kStreamLimit) : view.decoded_within(kStreamLimit);
    if (!d) return std::nullopt;
    return std::move(*d);
}

// Type 0 with one input: the samples already decoded into output values.
class Sampled final : public Function {
  public:
    std::pair<double, double> domain;
    std::pair<double, double> encode;
    std::vector<std::pair<double, double>> range;
    std::vector<double> samples;  // positions × outputs
    std::uint64_t positions = 0;

    std::optional<std::vector<double>> eval(std::span<const double> in) const override {
        const std::size_t m = range.size();
        const double x = tn_clamp(in.empty() ? 0.0 : in[0], domain);
        const double span = domain.second - domain.first;
        double e = span == 0 ? encode.first : encode.first + (x - domain.first) * (encode.second - encode.first) / span;
        e = std::clamp(std::isnan(e) ? 0.0 : e, 0.0, static_cast<double>(positions - 1));
        const auto i = static_cast<std::uint64_t>(e);
        const std::uint64_t j = std::min(i + 1, positions - 1);
        const double f = e - static_cast<double>(i);
        std::vector<double> out(m);
        for (std::size_t k = 0; k < m; ++k) {
            const double a = samples[i * m + k], b = samples[j * m + k];
            out[k] = tn_clamp(a + f * (b - a), range[k]);
        }
        return out;
    }
};

std::shared_ptr<const Function> tn_sampled(const Document& doc, const dovel_cos::object::Stream& s,
                                           dovel_cos::budget::DecodeBudget* budget) {
    const Dict& d = s.dict;
    auto domain = tn_pairs(nums(doc, d.get("Domain")));
    auto range = tn_pairs(nums(doc, d.get("Range")));
    const auto size = nums(doc, d.get("Size"));
    if (domain.size() != 1 || range.empty() || size.size() != 1) return nullptr;
    const double positions = size[0];
    if (!(positions >= 1) || positions > static_cast<double>(kMaxSamples) || positions != std::trunc(positions))
        return nullptr;
    const Object* bps_obj = d.get("BitsPerSample");
    auto bps_v = bps_obj ? doc.resolve(*bps_obj) : nullptr;
    const auto bps_f = bps_v ? bps_v->as_f64() : std::nullopt;
    if (!bps_f) return nullptr;
    const int bps = static_cast<int>(*bps_f);
    if (*bps_f != bps || (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 12 && bps != 16 && bps != 24 &&
                          bps != 32))
        return nullptr;
    auto f = std::make_shared<Sampled>();
    f->domain = domain[0];
    f->range = std::move(range);
    f->positions = static_cast<std::uint64_t>(positions);
    f->encode = {0.0, positions - 1};
    if (auto enc = tn_pairs(nums(doc, d.get("Encode"))); enc.size() == 1) f->encode = enc[0];
    auto decode = f->range;
    if (auto dec = tn_pairs(nums(doc, d.get("Decode"))); dec.size() == f->range.size()) decode = std::move(dec);
    if (!std::isfinite(f->domain.first) || !std::isfinite(f->domain.second) || !std::isfinite(f->encode.first) ||
        !std::isfinite(f->encode.second))
        return nullptr;
    const std::size_t m = f->range.size();
    const std::uint64_t count = f->positions * m;
    auto data = tn_decode(doc, s, budget);
    if (!data || data->size() * 8 < count * static_cast<std::uint64_t>(bps)) return nullptr;
    const double top = std::ldexp(1.0, bps) - 1;
    f->samples.resize(count);
    std::uint64_t bit = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        std::uint64_t v = 0;
        for (int b = 0; b < bps; ++b, ++bit) v = (v << 1) | (((*data)[bit / 8] >> (7 - bit % 8)) & 1u);
        const auto& dr = decode[n % m];
        f->samples[n] = dr.first + static_cast<double>(v) * (dr.second - dr.first) / top;
    }
    return f;
}

// Type 4: a PostScript calculator program.
enum class Op : std::uint8_t {
    Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin, Sqrt, Sub,
    Truncate, And, Bitshift, Eq, False, Ge, Gt, Le, Lt, Ne, Not, Or, True, Xor, Copy, Dup, Exch, Index, Pop, Roll,
};

struct Named {
    std::string_view name;
    Op op;
};
constexpr Named kOps[] = {
    {"abs", Op::Abs},       {"add", Op::Add},     {"atan", Op::Atan},   {"ceiling", Op::Ceiling},
    {"cos", Op::Cos},       {"cvi", Op::Cvi},     {"cvr", Op::Cvr},     {"div", Op::Div},
    {"exp", Op::Exp},       {"floor", Op::Floor}, {"idiv", Op::Idiv},   {"ln", Op::Ln},
    {"log", Op::Log},       {"mod", Op::Mod},     {"mul", Op::Mul},     {"neg", Op::Neg},
    {"round", Op::Round},   {"sin", Op::Sin},     {"sqrt", Op::Sqrt},   {"sub", Op::Sub},
    {"truncate", Op::Truncate}, {"and", Op::And}, {"bitshift", Op::Bitshift}, {"eq", Op::Eq},
    {"false", Op::False},   {"ge", Op::Ge},       {"gt", Op::Gt},       {"le", Op::Le},
    {"lt", Op::Lt},         {"ne", Op::Ne},       {"not", Op::Not},     {"or", Op::Or},
    {"true", Op::True},     {"xor", Op::Xor},     {"copy", Op::Copy},   {"dup", Op::Dup},
    {"exch", Op::Exch},     {"index", Op::Index}, {"pop", Op::Pop},     {"roll", Op::Roll},
};

struct Item {
    enum class Kind : std::uint8_t { Number, Operator, Proc, If, IfElse } kind;
    double value = 0;
    Op op = Op::Pop;
    std::size_t a = 0, b = 0;  // procedures of Proc, If and IfElse
};

struct Value {
    double n = 0;
    bool boolean = false;
};

class Calculator final : public Function {
  public:
    std::vector<std::pair<double, double>> domain;
    std::vector<std::pair<double, double>> range;
    std::vector<std::vector<Item>> procs;  // procs[0] is the program

    std::optional<std::vector<double>> eval(std::span<const double> in) const override {
        std::vector<Value> st;
        for (std::size_t i = 0; i < domain.size(); ++i)
            st.push_back({tn_clamp(i < in.size() ? in[i] : 0.0, domain[i]), false});
        std::uint64_t steps = 0;
        if (!run(0, st, steps) || st.size() < range.size()) return std::nullopt;
        std::vector<double> out(range.size());
        const std::size_t base = st.size() - range.size();
        for (std::size_t k = 0; k < range.size(); ++k) {
            if (st[base + k].boolean) return std::nullopt;
            out[k] = tn_clamp(st[base + k].n, range[k]);
        }
        return out;
    }

  private:
    bool run(std::size_t proc, std::vector<Value>& st, std::uint64_t& steps) const;
};

std::optional<std::int64_t> tn_int(const Value& v) {
    if (v.boolean || !std::isfinite(v.n) || std::abs(v.n) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(v.n));
}

bool tn_step(Op op, std::vector<Value>& st) {
    const auto need = [&](std::size_t n) { return st.size() >= n; };
    const auto num = [](const Value& v) -> std::optional<double> {
        return v.boolean ? std::nullopt : std::optional<double>(v.n);
    };
    const auto push = [&](double n) { st.push_back({n, false}); };
    const auto push_bool = [&](bool b) { st.push_back({b ? 1.0 : 0.0, true}); };
    switch (op) {
        case Op::True: push_bool(true); return true;
        case Op::False: push_bool(false); return true;
        case Op::Abs: case Op::Ceiling: case Op::Cos: case Op::Cvi: case Op::Cvr: case Op::Floor:
        case Op::Ln: case Op::Log: case Op::Neg: case Op::Round: case Op::Sin: case Op::Sqrt: case Op::Truncate: {
            if (!need(1)) return false;
            auto x = num(st.back());
            if (!x) return false;
            st.pop_back();
            double r = *x;
            constexpr double kDeg = 3.14159265358979323846 / 180.0;
            switch (op) {
                case Op::Abs: r = std::abs(r); break;
                case Op::Ceiling: r = std::ceil(r); break;
                case Op::Cos: r = std::cos(r * kDeg); break;
                case Op::Cvi: r = std::trunc(r); break;
                case Op::Floor: r = std::floor(r); break;
                case Op::Ln: r = std::log(r); break;
                case Op::Log: r = std::log10(r); break;
                case Op::Neg: r = -r; break;
                case Op::Round: r = std::floor(r + 0.5); break;
                case Op::Sin: r = std::sin(r * kDeg); break;
                case Op::Sqrt: r = std::sqrt(r); break;
                case Op::Truncate: r = std::trunc(r); break;
                default: break;
            }
            push(r);
            return true;
        }
        case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Atan: case Op::Exp: {
            if (!need(2)) return false;
            auto b = num(st.back()), a = num(st[st.size() - 2]);
            if (!a || !b) return false;
            st.resize(st.size() - 2);
            double r = 0;
            if (op == Op::Add) r = *a + *b;
            if (op == Op::Sub) r = *a - *b;
            if (op == Op::Mul) r = *a * *b;
            if (op == Op::Exp) r = std::pow(*a, *b);
            if (op == Op::Div) {
                if (*b == 0) return false;
                r = *a / *b;
            }
            if (op == Op::Atan) {
                r = std::atan2(*a, *b) * 180.0 / 3.14159265358979323846;
                if (r < 0) r += 360;
            }
            push(r);
            return true;
        }
        case Op::Idiv: case Op::Mod: case Op::Bitshift: {
            if (!need(2)) return false;
            auto b = tn_int(st.back()), a = tn_int(st[st.size() - 2]);
            if (!a || !b) return false;
            st.resize(st.size() - 2);
            if (op == Op::Bitshift) {
                const std::int64_t s = std::clamp<std::int64_t>(*b, -63, 63);
                push(static_cast<double>(s >= 0 ? static_cast<std::int64_t>(static_cast<std::uint64_t>(*a) << s)
                                                : (*a >> -s)));
                return true;
            }
            if (*b == 0) return false;
            push(static_cast<double>(op == Op::Idiv ? *a / *b : *a % *b));
            return true;
        }
        case Op::Eq: case Op::Ne: case Op::Gt: case Op::Ge: case Op::Lt: case Op::Le: {
            if (!need(2)) return false;
            const Value b = st.back(), a = st[st.size() - 2];
            st.resize(st.size() - 2);
            if (op == Op::Eq || op == Op::Ne) {
                const bool same = a.boolean == b.boolean && a.n == b.n;
                push_bool(op == Op::Eq ? same : !same);
                return true;
            }
            if (a.boolean || b.boolean) return false;
            push_bool(op == Op::Gt ? a.n > b.n : op == Op::Ge ? a.n >= b.n : op == Op::Lt ? a.n < b.n : a.n <= b.n);
            return true;
        }
        case Op::And: case Op::Or: case Op::Xor: {
            if (!need(2)) return false;
            const Value b = st.back(), a = st[st.size() - 2];
            st.resize(st.size() - 2);
            if (a.boolean != b.boolean) return false;
            if (a.boolean) {
                const bool x = a.n != 0, y = b.n != 0;
                push_bool(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y));
                return true;
            }
            auto x = tn_int(a), y = tn_int(b);
            if (!x || !y) return false;
            push(static_cast<double>(op == Op::And ? (*x & *y) : op == Op::Or ? (*x | *y) : (*x ^ *y)));
            return true;
        }
        case Op::Not: {
            if (!need(1)) return false;
            Value& v = st.back();
            if (v.boolean) {
                v.n = v.n != 0 ? 0.0 : 1.0;
                return true;
            }
            auto x = tn_int(v);
            if (!x) return false;
            v.n = static_cast<double>(~*x);
            return true;
        }
        case Op::Dup:
            if (!need(1)) return false;
            st.push_back(st.back());
            return true;
        case Op::Pop:
            if (!need(1)) return false;
            st.pop_back();
            return true;
        case Op::Exch:
            if (!need(2)) return false;
            std::swap(st.back(), st[st.size() - 2]);
            return true;
        case Op::Copy: case Op::Index: {
            if (!need(1)) return false;
            auto n = tn_int(st.back());
            st.pop_back();
            if (!n || *n < 0) return false;
            const auto k = static_cast<std::size_t>(*n);
            if (op == Op::Copy) {
                if (k > st.size()) return false;
                st.insert(st.end(), st.end() - static_cast<std::ptrdiff_t>(k), st.end());
            } else {
                if (k >= st.size()) return false;
                st.push_back(st[st.size() - 1 - k]);
            }
            return true;
        }
        case Op::Roll: {
            if (!need(2)) return false;
            auto j = tn_int(st.back()), n = tn_int(st[st.size() - 2]);
            if (!n || !j || *n < 0 || static_cast<std::size_t>(*n) > st.size() - 2) return false;
            st.resize(st.size() - 2);
            if (*n == 0) return true;
            const auto first = st.end() - static_cast<std::ptrdiff_t>(*n);
            const std::int64_t shift = ((*j % *n) + *n) % *n;
            std::rotate(first, st.end() - shift, st.end());
            return true;
        }
    }
    return false;
}

bool Calculator::run(std::size_t proc, std::vector<Value>& st, std::uint64_t& steps) const {
    for (const Item& it : procs[proc]) {
        if (++steps > kMaxSteps || st.size() > kMaxStack) return false;
        switch (it.kind) {
            case Item::Kind::Number: st.push_back({it.value, false}); break;
            case Item::Kind::Operator:
                if (!tn_step(it.op, st)) return false;
                break;
            case Item::Kind::Proc: return false;  // a procedure outside if/ifelse
            case Item::Kind::If:
            case Item::Kind::IfElse: {
                if (st.empty() || !st.back().boolean) return false;
                const bool c = st.back().n != 0;
                st.pop_back();
                if (c) {
                    if (!run(it.a, st, steps)) return false;
                } else if (it.kind == Item::Kind::IfElse) {
                    if (!run(it.b, st, steps)) return false;
                }
                break;
            }
        }
    }
    return true;
}

// Reads the procedure that starts after "{" at `pos`; its index, or nothing.
std::optional<std::size_t> tn_parse(std::string_view text, std::size_t& pos, int depth,
                                    std::vector<std::vector<Item>>& procs) {
    if (depth > kMaxNesting || procs.size() > 10'000) return std::nullopt;
    const std::size_t index = procs.size();
    procs.emplace_back();
    std::vector<Item> items;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; };
    while (true) {
        while (pos < text.size() && space(text[pos])) ++pos;
        if (pos >= text.size()) return std::nullopt;
        const char c = text[pos];
        if (c == '}') {
            ++pos;
            break;
        }
        if (c == '{') {
            ++pos;
            auto inner = tn_parse(text, pos, depth + 1, procs);
            if (!inner) return std::nullopt;
            items.push_back({Item::Kind::Proc, 0, Op::Pop, *inner, 0});
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && !space(text[end]) && text[end] != '{' && text[end] != '}') ++end;
        const std::string word(text.substr(pos, end - pos));
        pos = end;
        if (word == "if" || word == "ifelse") {
            const bool two = word == "ifelse";
            const std::size_t n = two ? 2 : 1;
            if (items.size() < n || !std::all_of(items.end() - static_cast<std::ptrdiff_t>(n), items.end(),
                                                 [](const Item& i) { return i.kind == Item::Kind::Proc; }))
                return std::nullopt;
            Item it{two ? Item::Kind::IfElse : Item::Kind::If, 0, Op::Pop, items[items.size() - n].a,
                    two ? items.back().a : 0};
            items.resize(items.size() - n);
            items.push_back(it);
            continue;
        }
        const auto named = std::find_if(std::begin(kOps), std::end(kOps), [&](const Named& o) { return o.name == word; });
        if (named != std::end(kOps)) {
            items.push_back({Item::Kind::Operator, 0, named->op, 0, 0});
            continue;
        }
        char* stop = nullptr;
        const double v = std::strtod(word.c_str(), &stop);
        if (word.empty() || stop != word.c_str() + word.size() || !std::isfinite(v)) return std::nullopt;
        items.push_back({Item::Kind::Number, v, Op::Pop, 0, 0});
    }
    procs[index] = std::move(items);
    return index;
}

std::shared_ptr<const Function> tn_calculator(const Document& doc, const dovel_cos::object::Stream& s,
                                              dovel_cos::budget::DecodeBudget* budget) {
    auto f = std::make_shared<Calculator>();
    f->domain = tn_pairs(nums(doc, s.dict.get("Domain")));
    f->range = tn_pairs(nums(doc, s.dict.get("Range")));
    if (f->domain.empty() || f->range.empty() || f->domain.size() > 32 || f->range.size() > 32) return nullptr;
    for (const auto& p : f->domain)
        if (!std::isfinite(p.first) || !std::isfinite(p.second)) return nullptr;
    auto data = tn_decode(doc, s, budget);
    if (!data) return nullptr;
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    std::size_t pos = text.find('{');
    if (pos == std::string_view::npos) return nullptr;
    ++pos;
    if (!tn_parse(text, pos, 0, f->procs)) return nullptr;
    return f;
}

}  // namespace

std::shared_ptr<const Function> read(const Document& doc, const Object& object,
                                     dovel_cos::budget::DecodeBudget* budget) {
    auto r = doc.resolve(object);
    const auto* s = r ? r->as_stream() : nullptr;
    if (!s) return nullptr;
    const Object* type = s->dict.get("FunctionType");
    if (!type || type->kind() != Object::Kind::Integer) return nullptr;
    const auto t = type->as_f64();
    if (t == 0.0) return tn_sampled(doc, *s, budget);
    if (t == 4.0) return tn_calculator(doc, *s, budget);
    return nullptr;
}

}  // namespace dovel_edit::colour::tint
