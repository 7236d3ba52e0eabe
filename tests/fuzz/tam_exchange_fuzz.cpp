// The list and clear exchanges fed arbitrary reply sequences, with failing
// service calls, bad arguments and failing allocations: results against a
// model of the exchange, and nothing held afterwards.
//
// Input: op, argument count, arguments, faults, ring mode, book word,
// phonebook search result, allocation limit, then replies (type, body
// length, body bytes).
#include "fuzz_support.h"

namespace {

using fuzz::Bytes;

enum Op { kList, kRange, kClear };

constexpr int kNormalSearch = PHONEBOOK_SIM_NORMAL_RESULT; // no forced result

void force_search_result(int result) {
    if (auto force =
            reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "pb_sim_force_search_result")))
        force(result);
}

// An argument: an integer, nil, a string that is no number, or any double
// (fractions, beyond 32 bits, infinities, NaN).
struct Arg {
    enum Kind { Integer, Nil, Text, Number } kind;
    int32_t value;
    double number;
};

struct Input {
    int op;
    int nargs;
    Arg args[4];
    int fail_open;
    int fail_send;
    int fail_recv_after;
    bool mirror; // put a call-list entry for every message into the ring
    uint8_t book;
    int search_result; // forced result of the phonebook search
    bool limited;
    long allocations;
    int nreplies;
    TamMessage replies[CALLLOG_SIM_MAX_SCRIPT];
};

Input g_in;

void parse(Bytes &in, Input &x) {
    x.op = in.u8() % 3;
    x.nargs = in.u8() % 5;
    for (int i = 0; i < x.nargs; ++i) {
        const uint8_t kind = in.u8();
        Arg &a = x.args[i];
        a.kind = kind == 0xFF   ? Arg::Text
                 : kind == 0xFE ? Arg::Nil
                 : kind == 0xFD ? Arg::Number
                                : Arg::Integer;
        a.value = 0;
        if (a.kind == Arg::Number) {
            const uint64_t low = in.u32();
            const uint64_t bits = low | (static_cast<uint64_t>(in.u32()) << 32);
            memcpy(&a.number, &bits, sizeof a.number);
        } else {
            a.value = fuzz::small_int(in);
        }
    }
    const uint8_t faults = in.u8();
    x.fail_open = faults & 1;
    x.fail_send = (faults >> 1) & 1;
    const uint8_t recv = in.u8();
    x.fail_recv_after = recv == 0xFF ? -1 : recv;
    x.mirror = in.u8() & 1;
    x.book = in.u8();
    // Mostly the plug-in's own results; now and then a failure that still
    // hands out a name, which must not be released.
    static const int kSearchResults[] = {kNormalSearch, 0, 1, -1, 5};
    const uint8_t search = in.u8();
    x.search_result = search < 0xF0 ? kNormalSearch : kSearchResults[search % 5];
    const uint16_t allocations = in.u16();
    x.limited = allocations != 0;
    x.allocations = allocations - 1;
    x.nreplies = 0;
    while (!in.done() && x.nreplies < CALLLOG_SIM_MAX_SCRIPT) {
        TamMessage &m = x.replies[x.nreplies++];
        memset(&m, 0, sizeof m);
        const uint8_t type = in.u8();
        m.type = type < 0xF0 ? type % 10 : in.i32();
        const size_t length = in.u8() % (sizeof m.body.raw + 1);
        for (size_t i = 0; i < length; ++i)
            m.body.raw[i] = in.u8();
    }
}

TamCall call_of(const TamMessage &m) {
    TamCall c;
    memcpy(&c, m.body.raw, sizeof c);
    return c;
}

uint32_t u32_at(const TamCall &c, size_t offset) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(&c) + offset, sizeof v);
    return v;
}

// What the exchange must come to, worked out from the replies alone.
struct Expected {
    bool arg_error;
    bool inexact; // a double argument: its 32-bit value is not modelled
    int32_t request;
    int32_t tam;
    bool opened;
    int32_t result;
    int handed[CALLLOG_SIM_MAX_SCRIPT]; // replies of type TAM_MSG_CALL, in order
    int nhanded;
    int first; // window of the handed messages that become tables
    int count;
};

void model(const Input &x, Expected &e) {
    const int reads = x.op == kRange ? 3 : 1;
    e.arg_error = false;
    e.inexact = false;
    for (int i = 0; i < x.nargs && i < reads; ++i) {
        e.arg_error = e.arg_error || x.args[i].kind == Arg::Nil || x.args[i].kind == Arg::Text;
        e.inexact = e.inexact || x.args[i].kind == Arg::Number;
    }
    e.request = x.op == kClear ? TAM_MSG_CLEAR : TAM_MSG_GET_CALLS;
    const int32_t final_type = x.op == kClear ? TAM_MSG_CLEAR_DONE : TAM_MSG_CALLS_END;
    e.tam = x.nargs >= 1 ? x.args[0].value : -1;
    e.opened = !e.arg_error && !x.fail_open;
    e.result = 1;
    e.nhanded = 0;
    if (e.opened && !x.fail_send) {
        // Without a script the stand-in answers with its (empty) store.
        TamMessage none;
        memset(&none, 0, sizeof none);
        none.type = final_type;
        const TamMessage *replies = x.nreplies ? x.replies : &none;
        const int n = x.nreplies ? x.nreplies : 1;
        for (int i = 0; i < n; ++i) {
            if (x.fail_recv_after >= 0 && i >= x.fail_recv_after)
                break;
            if (x.op != kClear && replies[i].type == TAM_MSG_CALL)
                e.handed[e.nhanded++] = i;
            if (replies[i].type == final_type) {
                e.result = replies[i].body.result;
                break;
            }
        }
    }
    int32_t skip = x.op == kRange && x.nargs >= 2 ? x.args[1].value : 0;
    int32_t count = x.op == kRange && x.nargs >= 3 ? x.args[2].value : -1;
    if (skip < 0)
        skip = 0;
    e.first = skip < e.nhanded ? skip : e.nhanded;
    const int rest = e.nhanded - e.first;
    e.count = count < 0 || count > rest ? rest : count;
}

constexpr const char *kMirrorNames[] = {"Anna Alt", "", "Zora Zett", "Bernd Berg"};

// The call-list entry of handed message j: the newest first, on an
// answering-machine port, with the message's path and number.
void put_mirrors(const Input &x, const Expected &e) {
    const int n = e.nhanded < CALL_LOG_RING_SIZE ? e.nhanded : CALL_LOG_RING_SIZE;
    for (int j = 0; j < n; ++j) {
        const TamCall c = call_of(x.replies[e.handed[j]]);
        CallLogEntry entry;
        memset(&entry, 0, sizeof entry);
        entry.call_type = 4;
        entry.port = static_cast<uint8_t>(40 + j % 10);
        memcpy(entry.path, c.path, sizeof c.path);
        memcpy(entry.number, c.number, fuzz::text_length(c.number, sizeof c.number));
        snprintf(entry.name, sizeof entry.name, "%s", kMirrorNames[j % 4]);
        calllog_sim_put_entry((CALL_LOG_RING_SIZE - j) % CALL_LOG_RING_SIZE, &entry);
    }
    if (n > 0)
        calllog_sim_set_indices(0, (CALL_LOG_RING_SIZE - (n - 1)) % CALL_LOG_RING_SIZE);
}

// The name the call list must give handed message k: that of the newest
// mirror with the same non-empty path and the same number; NULL for none.
const char *mirror_name(const Input &x, const Expected &e, int k) {
    if (!x.mirror)
        return nullptr;
    const TamCall c = call_of(x.replies[e.handed[k]]);
    const size_t path = fuzz::text_length(c.path, sizeof c.path);
    const size_t number = fuzz::text_length(c.number, sizeof c.number);
    if (path == 0)
        return nullptr;
    for (int j = 0; j < e.nhanded && j < CALL_LOG_RING_SIZE; ++j) {
        const TamCall m = call_of(x.replies[e.handed[j]]);
        if (fuzz::same_bytes(m.path, fuzz::text_length(m.path, sizeof m.path), c.path, path) &&
            fuzz::same_bytes(m.number, fuzz::text_length(m.number, sizeof m.number), c.number,
                             number))
            return kMirrorNames[j % 4];
    }
    return nullptr;
}

void check_text(lua_State *L, const char *key, const char *field, size_t span) {
    size_t len = 0;
    const char *s = fuzz::string_field(L, key, span, &len);
    FUZZ_CHECK(s != nullptr);
    FUZZ_CHECK(fuzz::same_bytes(s, len, field, fuzz::text_length(field, span)));
}

// The message table on top against the reply it came from.
void check_message(lua_State *L, const TamCall &c, const char *mirror) {
    FUZZ_CHECK(lua_istable(L, -1));
    FUZZ_CHECK(fuzz::integer_field(L, "tam") ==
               static_cast<int32_t>(u32_at(c, offsetof(TamCall, tam))));
    FUZZ_CHECK(fuzz::integer_field(L, "index") == c.index);
    size_t len = 0;
    const char *duration = fuzz::string_field(L, "duration", 8, &len);
    FUZZ_CHECK(duration && len >= 4 && duration[0] >= '0' && duration[0] <= '9');
    FUZZ_CHECK(fuzz::string_field(L, "date", 14, &len) && len >= 14);
    check_text(L, "number", c.number, sizeof c.number);
    check_text(L, "called_pty", c.called_pty, sizeof c.called_pty);
    check_text(L, "path", c.path, sizeof c.path);
    lua_getfield(L, -1, "new");
    FUZZ_CHECK(lua_isboolean(L, -1));
    FUZZ_CHECK(lua_toboolean(L, -1) == (u32_at(c, offsetof(TamCall, is_new)) != 0));
    lua_pop(L, 1);

    const char *name = fuzz::string_field(L, "name", 1024, &len);
    const bool in_book = fuzz::has_field(L, "inBook");
    if (in_book) {
        const long v = fuzz::integer_field(L, "inBook");
        FUZZ_CHECK(v == 0 || v == 1);
        FUZZ_CHECK(name || v == 0);
    }
    if (mirror) {
        FUZZ_CHECK(name && strcmp(name, mirror) == 0);
        FUZZ_CHECK(in_book);
        FUZZ_CHECK(fuzz::integer_field(L, "inBook") == (mirror[0] ? isInFonBuch(mirror) : 0));
    }
    FUZZ_CHECK(fuzz::count_keys(L, -1) <= 10);
}

void push_args(lua_State *L, const Input &x) {
    for (int i = 0; i < x.nargs; ++i) {
        switch (x.args[i].kind) {
        case Arg::Integer:
            lua_pushinteger(L, x.args[i].value);
            break;
        case Arg::Nil:
            lua_pushnil(L);
            break;
        case Arg::Text:
            lua_pushliteral(L, "x");
            break;
        case Arg::Number:
            lua_pushnumber(L, x.args[i].number);
            break;
        }
    }
}

Expected g_expected;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in = {data, size, 0};
    Input &x = g_in;
    Expected &e = g_expected;
    parse(in, x);
    model(x, e);

    lua_State *L = fuzz::state();
    lua_settop(L, 0);
    calllog_sim_reset();
    fuzz::set_book(x.book);
    force_search_result(x.search_result);
    for (int i = 0; i < x.nreplies; ++i)
        calllog_sim_script_reply(&x.replies[i]);
    calllog_sim_set_faults(x.fail_open, x.fail_send, x.fail_recv_after);
    if (x.mirror)
        put_mirrors(x, e);

    static const lua_CFunction kFunctions[] = {pGetTamCalls, pGetTamCallsRange, pClearTam};
    lua_pushcfunction(L, kFunctions[x.op]);
    push_args(L, x);
    fuzz::alloc_limit().left = x.allocations;
    const int status = fuzz::call(L, 0, x.limited);
    force_search_result(kNormalSearch);
    fuzz::check_released();

    CallLogSimStats stats;
    calllog_sim_get_stats(&stats);
    TamMessage request;
    const bool sent = calllog_sim_last_request(&request) == 0;
    if (e.arg_error) {
        // The argument error itself may fail to allocate its message.
        FUZZ_CHECK(status == LUA_ERRRUN || (x.limited && status != 0));
        FUZZ_CHECK(lua_gettop(L) == 1);
        FUZZ_CHECK(stats.opens == 0 && !sent);
    } else if (status != 0) {
        FUZZ_CHECK(x.limited && lua_gettop(L) == 1);
    } else {
        FUZZ_CHECK(stats.opens == (e.opened ? 1u : 0u));
        FUZZ_CHECK(sent == e.opened);
        FUZZ_CHECK(!sent || request.type == e.request);
        FUZZ_CHECK(!sent || e.inexact || request.body.tam == e.tam);
        FUZZ_CHECK(lua_gettop(L) == (x.op == kClear ? 1 : 2));
        FUZZ_CHECK(lua_type(L, -1) == LUA_TNUMBER);
        FUZZ_CHECK(lua_tointeger(L, -1) == e.result);
        if (x.op != kClear && !(e.inexact && x.op == kRange)) {
            FUZZ_CHECK(lua_istable(L, 1));
            FUZZ_CHECK(static_cast<int>(lua_objlen(L, 1)) == e.count);
            FUZZ_CHECK(fuzz::count_keys(L, 1) == e.count);
            // One call-list search, under the lock, for each message converted;
            // none for those passed over.
            FUZZ_CHECK(stats.lock_count == static_cast<uint32_t>(e.count));
            for (int k = 0; k < e.count; ++k) {
                lua_rawgeti(L, 1, k + 1);
                check_message(L, call_of(x.replies[e.handed[e.first + k]]),
                              mirror_name(x, e, e.first + k));
                lua_pop(L, 1);
            }
        }
    }
    fuzz::finish(L);
    return 0;
}
