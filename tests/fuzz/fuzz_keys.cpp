// Fuzzes terminal input through the key decoder and on into the console's key codes. The
// first input byte picks the decoder (bit 0: UTF-8 or single bytes; bits 1-2: no named keys,
// or those of the xterm, linux or rxvt terminal descriptions); the rest is what the terminal
// sent. The bytes are decoded twice, as one burst and one byte at a time the way the terminal
// back end feeds them, and both must give the same keystrokes: a decision taken before the
// Esc delay has passed may not depend on how the bytes were split into reads.
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "bios/keys.h"
#include "console/console.h"
#include "fuzz_support.h"

namespace {

constexpr int MAX_NAMED = 256;
struct Described {
    KeySequence keys[MAX_NAMED];
    int count = 0;
};
Described described[3];
const char* const terminal_names[3] = {"xterm", "linux", "rxvt"};

struct Outcome {
    std::vector<Keystroke> keys;
    std::string trace;  // "used/has_key" of every step, for the failure message
};

std::string hex(const uint8_t* in, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[in[i] >> 4];
        out += digits[in[i] & 15];
        out += ' ';
    }
    return out;
}

// Decodes in[0..n) as the back end does with its pending bytes: keys while a decision can be
// taken without the Esc delay, then (at_end) whatever is left.
void drain(const KeyDecoder& d, std::vector<uint8_t>& pending, bool at_end, Outcome* out) {
    while (!pending.empty()) {
        int n = int(pending.size());
        DecodedKey k = bios_decode_key(d, pending.data(), n, at_end);
        FUZZ_CHECK(k.used >= 0 && k.used <= n,
                   "the decoder consumed bytes it was not given: " + hex(pending.data(), pending.size()));
        if (k.used == 0) {
            FUZZ_CHECK(!at_end,
                       "no progress with the Esc delay passed: " + hex(pending.data(), pending.size()));
            return;
        }
        if (k.has_key) out->keys.push_back(k.key);
        out->trace += std::to_string(k.used) + (k.has_key ? "k " : "- ");
        pending.erase(pending.begin(), pending.begin() + k.used);
    }
}

Outcome burst(const KeyDecoder& d, const uint8_t* in, size_t n) {
    Outcome out;
    std::vector<uint8_t> pending(in, in + n);
    drain(d, pending, false, &out);
    drain(d, pending, true, &out);
    return out;
}

Outcome byte_by_byte(const KeyDecoder& d, const uint8_t* in, size_t n) {
    Outcome out;
    std::vector<uint8_t> pending;
    for (size_t i = 0; i < n; ++i) {
        pending.push_back(in[i]);
        drain(d, pending, false, &out);
    }
    drain(d, pending, true, &out);
    return out;
}

bool same_keys(const Outcome& a, const Outcome& b) {
    if (a.keys.size() != b.keys.size()) return false;
    for (size_t i = 0; i < a.keys.size(); ++i)
        if (a.keys[i].scan != b.keys[i].scan || a.keys[i].ch != b.keys[i].ch) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int t = 0; t < 3; ++t) {
        int n = bios_terminfo_keys(terminal_names[t], described[t].keys, MAX_NAMED);
        described[t].count = n < 0 ? 0 : n;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    KeyDecoder decoder;
    decoder.utf8 = (data[0] & 1) != 0;
    int table = (data[0] >> 1) & 3;
    if (table > 0) {
        decoder.named = described[table - 1].keys;
        decoder.named_count = described[table - 1].count;
    }
    const uint8_t* in = data + 1;
    size_t n = size - 1;

    Outcome whole = burst(decoder, in, n);
    Outcome split = byte_by_byte(decoder, in, n);
    FUZZ_CHECK(same_keys(whole, split), "keys depend on how the input was split: " + hex(in, n) +
                                            "\n*** burst: " + whole.trace + "\n*** bytes: " + split.trace);

    // The keystrokes through the keyboard queue and the console's translation.
    bios_use_headless();
    size_t queued = 0;
    for (const Keystroke& k : whole.keys) {
        if (queued == size_t(4096)) break;  // the queue's capacity
        bios_push_key(k.scan, k.ch);
        ++queued;
    }
    for (size_t i = 0; i < queued; ++i) {
        KeyCode key = poll_key();
        FUZZ_CHECK(key != 0 && key < 256, "a queued keystroke read as no key or beyond 8 bits");
    }
    FUZZ_CHECK(poll_key() == 0, "a key was read that was never queued");
    return 0;
}
