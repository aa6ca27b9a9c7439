// The luma segment decision shared by the kernel tiers. Internal linkage on purpose: each tier's translation unit
// gets its own copy compiled with its own instruction set.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace lib_enc_vvc_common::deblock_detail {

enum : int { luma_none = 0, luma_weak = 1, luma_strong = 2, luma_long = 3 };

struct luma_decision_t {
    int mode;
    int len_p, len_q;  // long filter lengths (7 or 3)
    bool dep, deq;     // weak filter also changes p1 / q1
};

constexpr int long_coef7[7] = {59, 50, 41, 32, 23, 14, 5};
constexpr int long_clip7[7] = {6, 5, 4, 3, 2, 1, 1};
constexpr int long_coef3[3] = {53, 32, 11};
constexpr int long_clip3[3] = {6, 4, 2};

// s(line, k): q_k for k >= 0, p_(-1-k) for k < 0. Reads p4..p7 / q4..q7 only on a large side.
template <class S>
static inline luma_decision_t decide_luma(S s, int tc, int beta, bool p_large, bool q_large, int len_p, int len_q) {
    auto p = [&](int line, int i) { return int(s(line, -1 - i)); };
    auto q = [&](int line, int i) { return int(s(line, i)); };
    int dp[2], dq[2];
    for (int n = 0; n < 2; ++n) {
        const int l = n * 3;
        dp[n] = std::abs(p(l, 2) - 2 * p(l, 1) + p(l, 0));
        dq[n] = std::abs(q(l, 2) - 2 * q(l, 1) + q(l, 0));
    }
    const int tc25 = (5 * tc + 1) >> 1;
    if (p_large || q_large) {
        int dpl[2], dql[2];
        for (int n = 0; n < 2; ++n) {
            const int l = n * 3;
            dpl[n] = p_large ? (dp[n] + std::abs(p(l, 5) - 2 * p(l, 4) + p(l, 3)) + 1) >> 1 : dp[n];
            dql[n] = q_large ? (dq[n] + std::abs(q(l, 5) - 2 * q(l, 4) + q(l, 3)) + 1) >> 1 : dq[n];
        }
        const int a = dpl[0] + dql[0], b = dpl[1] + dql[1];
        if (a + b < beta) {
            bool ok = true;
            for (int n = 0; n < 2 && ok; ++n) {
                const int l = n * 3;
                const int dpq = 2 * (n == 0 ? a : b);
                int sp = std::abs(p(l, 3) - p(l, 0)), sq = std::abs(q(l, 3) - q(l, 0));
                if (p_large)
                    sp = (sp + std::abs(p(l, 4) - p(l, 5) - p(l, 6) + p(l, 7)) + std::abs(p(l, 3) - p(l, 7)) + 1) >> 1;
                if (q_large)
                    sq = (sq + std::abs(q(l, 4) - q(l, 5) - q(l, 6) + q(l, 7)) + std::abs(q(l, 3) - q(l, 7)) + 1) >> 1;
                // A large side tightens the gradient threshold as well as the flatness one.
                ok = dpq < (beta >> 4) && std::abs(p(l, 0) - q(l, 0)) < tc25 && sp + sq < ((3 * beta) >> 5);
            }
            if (ok) return {luma_long, p_large ? 7 : 3, q_large ? 7 : 3, false, false};
        }
    }
    if (dp[0] + dq[0] + dp[1] + dq[1] >= beta) return {luma_none, 0, 0, false, false};
    if (len_p >= 2 && len_q >= 2) {
        bool strong = true;
        for (int n = 0; n < 2 && strong; ++n) {
            const int l = n * 3;
            strong = 2 * (dp[n] + dq[n]) < (beta >> 2) &&
                     std::abs(p(l, 3) - p(l, 0)) + std::abs(q(l, 3) - q(l, 0)) < (beta >> 3) &&
                     std::abs(p(l, 0) - q(l, 0)) < tc25;
        }
        if (strong) return {luma_strong, 0, 0, false, false};
        const int side = (beta + (beta >> 1)) >> 3;
        return {luma_weak, 0, 0, dp[0] + dp[1] < side, dq[0] + dq[1] < side};
    }
    return {luma_weak, 0, 0, false, false};
}

static inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace lib_enc_vvc_common::deblock_detail
