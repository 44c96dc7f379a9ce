#include "edit/tint.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/colour.h"
#include "lurra/interpret/function/type4.h"

namespace dovel_edit::colour::tint {

namespace {

using dovel_cos::object::Object;
namespace type4 = lurra_interpret::function::type4;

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
    if (domain.size() != 1 || range.empty() || range.size() > kMaxOutputs || size.size() != 1) return nullptr;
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

// Type 4: a PostScript calculator program, parsed and run by the
// renderer's calculator.
class Calculator final : public Function {
  public:
    std::vector<std::pair<double, double>> domain;
    std::vector<std::pair<double, double>> range;
    type4::FlatProgram program;

    std::optional<std::vector<double>> eval(std::span<const double> in) const override {
        type4::OperandStack st;
        for (std::size_t i = 0; i < domain.size(); ++i)
            st.items[st.count++] = {static_cast<float>(tn_clamp(i < in.size() ? in[i] : 0.0, domain[i])), false};
        std::uint64_t steps = lurra_interpret::function::TYPE4_STEP_LIMIT;
        if (!type4::run(program, st, steps) || st.count < range.size()) return std::nullopt;
        std::vector<double> out(range.size());
        const std::size_t base = st.count - range.size();
        for (std::size_t k = 0; k < range.size(); ++k) {
            const auto& v = st.items[base + k];
            if (v.is_bool) return std::nullopt;
            out[k] = tn_clamp(v.value, range[k]);
        }
        return out;
    }
};

std::shared_ptr<const Function> tn_calculator(const Document& doc, const dovel_cos::object::Stream& s,
                                              dovel_cos::budget::DecodeBudget* budget) {
    auto f = std::make_shared<Calculator>();
    f->domain = tn_pairs(nums(doc, s.dict.get("Domain")));
    f->range = tn_pairs(nums(doc, s.dict.get("Range")));
    if (f->domain.empty() || f->range.empty() || f->domain.size() > lurra_interpret::function::TYPE4_STACK_LIMIT ||
        f->range.size() > lurra_interpret::function::TYPE4_STACK_LIMIT)
        return nullptr;
    for (const auto& p : f->domain)
        if (!std::isfinite(p.first) || !std::isfinite(p.second)) return nullptr;
    auto data = tn_decode(doc, s, budget);
    if (!data) return nullptr;
    auto program = type4::parse_program(std::span<const std::uint8_t>(data->data(), data->size()));
    if (!program) return nullptr;
    f->program = type4::compile(*program);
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
