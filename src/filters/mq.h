// The MQ arithmetic encoder of JBIG2: decisions coded with one-byte
// adaptive contexts (bits 0-6 the state index, bit 7 the more probable
// symbol), the code stream ending with the marker 0xFF 0xAC.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "lurra/jbig2/arithmetic_decoder.h"

namespace dovel_filters::mq {

class MqEncoder {
    // The coder's registers: the interval A, the code register C and the
    // count of shifts left before the next byte is due.
    struct Registers {
        std::uint32_t a = 0x8000;
        std::uint32_t c = 0;
        std::uint32_t ct = 12;
    };

public:
    MqEncoder() : out_{0} {}

    // One decision with the context byte, which adapts in place.
    void encode(std::uint8_t& context, bool bit) { decide(r_, out_, context, bit); }
    // The same coding as `encode`, without branching on the decision: the
    // faster form where decisions are close to even and so hard to predict.
    void encode_branch_free(std::uint8_t& context, bool bit) { decide_branch_free(r_, out_, context, bit); }
    // The same decision `count` times with one context: the same coding as
    // `count` calls of `encode`. While the decision is the more probable one
    // and A stays at or above 0x8000 nothing but A and C changes, so those
    // steps are taken together.
    void encode_repeated(std::uint8_t& context, bool bit, std::size_t count);
    // Bytes emitted so far: the finished stream is at least this long.
    std::size_t size() const { return out_.size() - 1; }
    // Terminates the code stream; the coded bytes.
    std::vector<std::uint8_t> finish() &&;

    // The coder for a run of decisions with its registers held in a local
    // copy, handed back when this ends: written contexts (bytes, which may
    // alias anything in memory) then do not force the registers through
    // memory at every decision. The coder is not used directly meanwhile.
    class Local {
    public:
        explicit Local(MqEncoder& e) : e_(e), r_(e.r_) {}
        ~Local() { e_.r_ = r_; }
        Local(const Local&) = delete;
        Local& operator=(const Local&) = delete;
        void encode(std::uint8_t& context, bool bit) { decide(r_, e_.out_, context, bit); }
        void encode_branch_free(std::uint8_t& context, bool bit) { decide_branch_free(r_, e_.out_, context, bit); }
        // The encoder's `encode_repeated`. When every step is the more
        // probable symbol with A staying at or above 0x8000, only A and C
        // change, here in the registers; otherwise the encoder takes over.
        void encode_repeated(std::uint8_t& context, bool bit, std::size_t count) {
            using lurra_jbig2::arithmetic_decoder::QE_TABLE;
            const std::uint32_t state = context & 0x7F;
            if (state < QE_TABLE.size() && bit == bool(context >> 7) && count <= 0xFFFF) {
                const std::uint32_t total = std::uint32_t(count) * QE_TABLE[state].qe;  // below 2^31
                if (total <= r_.a - 0x8000) {
                    r_.a -= total;
                    r_.c += total;
                    return;
                }
            }
            e_.r_ = r_;
            e_.encode_repeated(context, bit, count);
            r_ = e_.r_;
        }
        std::size_t size() const { return e_.size(); }

    private:
        MqEncoder& e_;
        Registers r_;
    };

private:
    static void decide(Registers& r, std::vector<std::uint8_t>& out, std::uint8_t& context, bool bit) {
        // The probability estimation table is the decoder's.
        using lurra_jbig2::arithmetic_decoder::QE_TABLE;
        const std::uint8_t state = context & 0x7F;
        if (state >= QE_TABLE.size()) return;
        const auto& row = QE_TABLE[state];
        const bool mps = context >> 7;
        r.a -= row.qe;
        if (bit == mps) {
            if (r.a & 0x8000) {
                r.c += row.qe;
                return;
            }
            if (r.a < row.qe)
                r.a = row.qe;
            else
                r.c += row.qe;
            context = std::uint8_t(row.nmps | (std::uint8_t(mps) << 7));
        } else {
            if (r.a < row.qe)
                r.c += row.qe;
            else
                r.a = row.qe;
            const bool next_mps = row.switch_ ? !mps : mps;
            context = std::uint8_t(row.nlps | (std::uint8_t(next_mps) << 7));
        }
        renormalize(r, out);
    }
    static void decide_branch_free(Registers& r, std::vector<std::uint8_t>& out, std::uint8_t& context, bool bit) {
        using lurra_jbig2::arithmetic_decoder::QE_TABLE;
        const std::uint32_t cx = context;
        const std::uint32_t state = cx & 0x7F;
        if (state >= QE_TABLE.size()) return;
        const auto& row = QE_TABLE[state];
        const std::uint32_t qe = row.qe;
        const std::uint32_t a = r.a - qe;
        const std::uint32_t mps = cx >> 7;
        const std::uint32_t is_mps = (std::uint32_t(bit) ^ mps) ^ 1;
        const std::uint32_t exchange = a < qe;
        // A becomes Qe for the more probable symbol with the intervals
        // exchanged and for the less probable one without; else C adds Qe.
        const std::uint32_t take = 0u - (is_mps ^ exchange ^ 1);
        r.a = (qe & take) | (a & ~take);
        r.c += qe & ~take;
        // The context moves on at every renormalisation: always after the
        // less probable symbol, after the more probable one once A is below
        // 0x8000.
        const std::uint32_t renorm = 0u - std::uint32_t(r.a < 0x8000);
        const std::uint32_t on_mps = row.nmps | (mps << 7);
        const std::uint32_t on_lps = row.nlps | ((mps ^ row.switch_) << 7);
        const std::uint32_t mps_mask = 0u - is_mps;
        context = std::uint8_t((on_lps & ~mps_mask) | (mps_mask & ((on_mps & renorm) | (cx & ~renorm))));
        renormalize(r, out);
    }
    // Emits a byte from C: C after it in the low 32 bits, the new shift
    // count above (two words, so that they come back in a register).
    static std::uint64_t byte_out(std::vector<std::uint8_t>& out, std::uint32_t c);
    static void byte_out(std::vector<std::uint8_t>& out, Registers& r) {
        const std::uint64_t after = byte_out(out, r.c);
        r.c = std::uint32_t(after);
        r.ct = std::uint32_t(after >> 32);
    }
    // Doubles A (and C) until its bit 15 is set, emitting a byte whenever
    // the shift count runs out.
    static void renormalize(Registers& r, std::vector<std::uint8_t>& out) {
        auto shifts = std::uint32_t(std::countl_zero(r.a << 16));  // A is below 2^16
        if (shifts < r.ct) {
            // The common case: no byte is due.
            r.a <<= shifts;
            r.c <<= shifts;
            r.ct -= shifts;
            return;
        }
        while (shifts > 0) {
            const std::uint32_t s = std::min(shifts, r.ct);
            r.a <<= s;
            r.c <<= s;
            r.ct -= s;
            shifts -= s;
            if (r.ct == 0) byte_out(out, r);
        }
    }

    std::vector<std::uint8_t> out_;  // starts with a placeholder byte
    Registers r_;
};

}  // namespace dovel_filters::mq
