// The call-list queries over arbitrary entry records and ring indices (out
// of the ring included), with arbitrary masks and flags and failing
// allocations. Every table is checked against the filter and the spans of
// its record; GetFirstN, GetRange, GetAllSince and GetNumCalls are checked
// against GetAll with the same mask and flags.
//
// Input: allocation limit, newest, oldest, firstsave, book word, entry
// count, entries, then queries until the input ends.
#include "calllist/calllist.h"
#include "calllog.h"
#include "fuzz_support.h"
#include "sim_fields.h"

namespace {

using fuzz::Bytes;

constexpr int kRing = CALL_LOG_RING_SIZE;
constexpr int kMaxParsed = 240;
constexpr int kMaxQueries = 12;

// A ring index: mostly inside the ring, now and then any 32-bit value.
int32_t ring_index(Bytes &in) {
    const uint16_t v = in.u16();
    return (v >> 12) == 0xF ? in.i32() : v % kRing;
}

constexpr const char *kNames[] = {
    "Anna Alt", "Bernd Berg", "Carla Cord", "anna alt", "Anna Alt ", "Zora Zett", ""};
constexpr const char *kNumbers[] = {"0301234567", "0407654321", "0891112223", "0555", ""};
constexpr const char *kPaths[] = {"/var/tam/rec.0.000", "/var/tam/rec.1.007", ""};
constexpr const char *kOther[] = {"ISDN", "SIP", "Festnetz", "0", ""};

template <size_t N> void pick(char *field, size_t span, const char *const (&words)[N], size_t i) {
    strncpy(field, words[i % N], span - 1);
}

// A text field: empty, some input bytes (NULs included), a known word, or
// the whole span without a NUL.
template <size_t N>
void fill_text(Bytes &in, char *field, size_t span, const char *const (&words)[N]) {
    memset(field, 0, span);
    const uint8_t s = in.u8();
    if (s == 0)
        return;
    if (s < 0x40) {
        const size_t length = s % span;
        for (size_t i = 0; i < length; ++i)
            field[i] = static_cast<char>(in.u8_or('a'));
    } else if (s < 0x80) {
        pick(field, span, words, s & 0x3F);
    } else {
        for (size_t i = 0; i < span; ++i) {
            const uint8_t b = in.u8_or('x');
            field[i] = static_cast<char>(b ? b : 'z');
        }
    }
}

struct Parsed {
    CallLogEntry entry;
    bool gap;     // leave the next position empty first
    int position; // an explicit position, or -1 for the next one
};

void parse_entry(Bytes &in, Parsed &p) {
    CallLogEntry &e = p.entry;
    memset(&e, 0, sizeof e);
    // Fixed fields first, then the optional ones that the control bytes ask for.
    const uint8_t ctl = in.u8();
    e.port = in.u8();
    e.id = in.u32();
    e.chargeunits = in.u16();
    e.duration = in.u32();
    const uint8_t msn_type = in.u8();
    e.date = in.i32();
    e.call_type = (ctl & 0x08) ? in.u32() : ctl & 7;
    e.msn_type = msn_type < 0xF0 ? msn_type % 5 : in.u32();
    p.gap = ctl & 0x40;
    p.position = (ctl & 0x80) ? in.u16() % kRing : -1;
    fill_text(in, e.name, sizeof e.name, kNames);
    fill_text(in, e.number, sizeof e.number, kNumbers);
    fill_text(in, e.msn, sizeof e.msn, kNumbers);
    fill_text(in, e.number_type, sizeof e.number_type, kOther);
    fill_text(in, e.port_name, sizeof e.port_name, kOther);
    fill_text(in, e.msn_name, sizeof e.msn_name, kOther);
    fill_text(in, e.path, sizeof e.path, kPaths);
}

Parsed g_parsed[kMaxParsed];
int g_nparsed;

// The device: indices, firstsave, book word, and the ring filled from the
// newest position downward.
void fill_ring(Bytes &in) {
    const int32_t newest = ring_index(in);
    const bool follow = in.u8() & 1; // the oldest index follows the entries
    const int32_t oldest = follow ? 0 : ring_index(in);
    calllog_sim_set_firstsave(in.i32());
    fuzz::set_book(in.u8());

    const uint8_t c = in.u8();
    int total = c;
    g_nparsed = c;
    if (c >= 0xF0) { // a (nearly) full ring, cycling through a few records
        total = kRing - (c - 0xF0);
        g_nparsed = in.u8() % 32 + 1;
    }
    for (int i = 0; i < g_nparsed; ++i)
        parse_entry(in, g_parsed[i]);

    int cursor = ((newest % kRing) + kRing) % kRing;
    int last = cursor;
    for (int i = 0; i < total; ++i) {
        const Parsed &p = g_parsed[i % g_nparsed];
        const bool first_pass = i < g_nparsed;
        if (first_pass && p.position >= 0) {
            calllog_sim_put_entry(p.position, &p.entry);
            continue;
        }
        if (first_pass && p.gap)
            cursor = cursor == 0 ? kRing - 1 : cursor - 1;
        calllog_sim_put_entry(cursor, &p.entry);
        last = cursor;
        cursor = cursor == 0 ? kRing - 1 : cursor - 1;
    }
    calllog_sim_set_indices(newest, follow ? last : oldest);
}

bool type_selected(uint32_t t, int32_t mask) {
    if (mask & 8)
        return (t == 5 && (mask & 1)) || (t == 6 && (mask & 4));
    return (t == 1 && (mask & 1)) || ((t == 2 || t == 3) && (mask & 2)) || (t == 4 && (mask & 4));
}

struct Ids {
    int n;
    uint32_t id[kRing];
    int distinct_names; // non-empty ones
};

// The entry table on top: its fields, its spans and the filter it passed.
// Returns its name, which the table holds.
const char *check_entry(lua_State *L, int32_t mask, int32_t flags, size_t *name_len) {
    FUZZ_CHECK(lua_istable(L, -1));
    const bool with_in_book = (flags & 1) != 0;
    // The call's fields as the kit lists them, and inBook when asked for.
    FUZZ_CHECK(fuzz::count_keys(L, -1) == SIM_CALL_FIELD_COUNT + (with_in_book ? 1 : 0));
    size_t path_len = 0, len = 0;
    const char *name = fuzz::string_field(L, "name", sizeof(CallLogEntry::name), name_len);
    FUZZ_CHECK(name);
    FUZZ_CHECK(fuzz::string_field(L, "number", sizeof(CallLogEntry::number), &len));
    FUZZ_CHECK(fuzz::string_field(L, "number_type", sizeof(CallLogEntry::number_type), &len));
    FUZZ_CHECK(fuzz::string_field(L, "port_name", sizeof(CallLogEntry::port_name), &len));
    FUZZ_CHECK(fuzz::string_field(L, "msn", sizeof(CallLogEntry::msn), &len));
    FUZZ_CHECK(fuzz::string_field(L, "msn_name", sizeof(CallLogEntry::msn_name), &len));
    FUZZ_CHECK(fuzz::string_field(L, "path", sizeof(CallLogEntry::path), &path_len));
    const char *duration = fuzz::string_field(L, "duration", 8, &len);
    FUZZ_CHECK(duration && len >= 4 && duration[0] >= '0' && duration[0] <= '9');
    FUZZ_CHECK(fuzz::string_field(L, "date", 14, &len) && len == 14);

    const uint32_t call_type = static_cast<uint32_t>(fuzz::integer_field(L, "call_type"));
    const long port = fuzz::integer_field(L, "port");
    const long chargeunits = fuzz::integer_field(L, "chargeunits");
    const long msn_type = fuzz::integer_field(L, "msn_type");
    fuzz::integer_field(L, "id");
    FUZZ_CHECK(type_selected(call_type, mask));
    FUZZ_CHECK((port == -1) == (call_type == 2 || call_type == 3));
    FUZZ_CHECK(port >= -1 && port <= 255);
    FUZZ_CHECK(chargeunits >= 0 && chargeunits <= 65535);
    FUZZ_CHECK(msn_type >= 0 && msn_type <= 3);
    FUZZ_CHECK(!(flags & 4) || port != 5);
    FUZZ_CHECK(!(flags & 2) || !(port >= 40 && port <= 49 && path_len > 0));
    if (with_in_book) {
        const long in_book = fuzz::integer_field(L, "inBook");
        // From the cache or not, the answer is the phonebook's.
        FUZZ_CHECK(in_book == (*name_len ? isInFonBuch(name) : 0));
    }
    return name;
}

// The result array at idx: keys 1..n without gaps, every table checked.
void collect(lua_State *L, int idx, int32_t mask, int32_t flags, Ids &ids) {
    FUZZ_CHECK(lua_istable(L, idx));
    ids.n = static_cast<int>(lua_objlen(L, idx));
    FUZZ_CHECK(ids.n <= kRing);
    FUZZ_CHECK(fuzz::count_keys(L, idx) == ids.n);
    static const char *names[kRing];
    static size_t lengths[kRing];
    ids.distinct_names = 0;
    for (int k = 0; k < ids.n; ++k) {
        lua_rawgeti(L, idx, k + 1);
        const char *name = check_entry(L, mask, flags, &lengths[k]);
        names[k] = name;
        ids.id[k] = static_cast<uint32_t>(fuzz::integer_field(L, "id"));
        lua_pop(L, 1);
        bool seen = lengths[k] == 0;
        for (int j = 0; j < k && !seen; ++j)
            seen = fuzz::same_bytes(names[j], lengths[j], name, lengths[k]);
        ids.distinct_names += seen ? 0 : 1;
    }
    if (flags & 1)
        for (int p = 0; p < kRing; ++p)
            FUZZ_CHECK(inBookCache[p] >= -1 && inBookCache[p] <= 1);
}

bool same_ids(const Ids &got, const Ids &ref, int from, int count) {
    if (got.n != count || from + count > ref.n)
        return false;
    for (int k = 0; k < count; ++k)
        if (got.id[k] != ref.id[from + k])
            return false;
    return true;
}

enum Op { kGetAll, kGetAllSince, kGetFirstN, kGetRange, kGetNumCalls };

struct Query {
    int op;
    int32_t mask;
    bool has_flags;
    int32_t flags;
    int32_t a, b;   // count, or skip and count, or since id and known firstsave
    int since_args; // GetAllSince: how many arguments are passed
};

void parse_query(Bytes &in, Query &q) {
    q.op = in.u8() % 5;
    const uint8_t m = in.u8();
    q.mask = m < 0xF0 ? m & 0x0F : in.i32();
    const uint8_t f = in.u8();
    q.has_flags = f != 0xFF;
    q.flags = f < 0xF0 ? f & 0x0F : q.has_flags ? in.i32() : 0;
    switch (q.op) {
    case kGetAllSince: {
        q.since_args = in.u8() % 5;
        const uint8_t s = in.u8();
        if (s % 4 == 0)
            q.a = in.i32();
        else if (s % 4 == 1)
            q.a = -1;
        else
            q.a = g_nparsed ? static_cast<int32_t>(g_parsed[in.u8() % g_nparsed].entry.id) : 0;
        q.b = (in.u8() & 1) ? call_log_get_firstsave() : in.i32();
        break;
    }
    case kGetFirstN:
        q.a = fuzz::small_int(in);
        break;
    case kGetRange:
        q.a = fuzz::small_int(in);
        q.b = fuzz::small_int(in);
        break;
    default:
        break;
    }
}

// Pushes the query's function and arguments on an empty stack.
void push_query(lua_State *L, const Query &q) {
    switch (q.op) {
    case kGetAll:
        lua_pushcfunction(L, callloglua::GetAll);
        lua_pushinteger(L, q.mask);
        break;
    case kGetNumCalls:
        lua_pushcfunction(L, callloglua::GetNumCalls);
        lua_pushinteger(L, q.mask);
        break;
    case kGetFirstN:
        lua_pushcfunction(L, callloglua::GetFirstN);
        lua_pushinteger(L, q.a);
        lua_pushinteger(L, q.mask);
        break;
    case kGetRange:
        lua_pushcfunction(L, callloglua::GetRange);
        lua_pushinteger(L, q.a);
        lua_pushinteger(L, q.b);
        lua_pushinteger(L, q.mask);
        break;
    case kGetAllSince: {
        lua_pushcfunction(L, callloglua::GetAllSince);
        const int32_t args[] = {q.mask, q.a, q.b, q.flags};
        for (int i = 0; i < q.since_args; ++i)
            lua_pushinteger(L, args[i]);
        return;
    }
    }
    if (q.has_flags)
        lua_pushinteger(L, q.flags);
}

Ids g_got, g_ref;

// GetAll with the query's mask and flags, without an allocation limit.
void reference(lua_State *L, const Query &q, Ids &ref) {
    lua_settop(L, 0);
    Query all = q;
    all.op = kGetAll;
    push_query(L, all);
    FUZZ_CHECK(fuzz::call(L, 0, false) == 0);
    fuzz::check_released();
    FUZZ_CHECK(lua_gettop(L) == 2);
    collect(L, 1, q.mask, q.flags, ref);
    FUZZ_CHECK(lua_tointeger(L, 2) == call_log_get_firstsave());
    lua_settop(L, 0);
}

uint32_t lock_count() {
    CallLogSimStats s;
    calllog_sim_get_stats(&s);
    return s.lock_count;
}

void run_query(lua_State *L, const Query &q, bool limited) {
    static int32_t cache_before[kRing];
    memcpy(cache_before, inBookCache, sizeof cache_before);
    const uint32_t locks_before = lock_count();
    const int asks_before = fuzz::phonebook_stats().is_name_calls;
    lua_settop(L, 0);
    push_query(L, q);
    const int status = fuzz::call(L, 0, limited);
    fuzz::check_released();
    const uint32_t locks = lock_count() - locks_before;
    const int asks = fuzz::phonebook_stats().is_name_calls - asks_before;
    FUZZ_CHECK(locks <= 1);
    if (status != 0) {
        FUZZ_CHECK(limited && lua_gettop(L) == 1);
        lua_settop(L, 0);
        return;
    }
    // The early exits take no lock and leave the cache alone.
    const bool early =
        (q.op == kGetAllSince && q.since_args < 3) ||
        ((q.op == kGetFirstN || q.op == kGetRange) && (q.op == kGetFirstN ? q.a : q.b) < 1);
    FUZZ_CHECK(locks == (early ? 0u : 1u));
    // GetNumCalls builds no tables: no phonebook, no cache.
    const bool no_tables = early || q.op == kGetNumCalls;
    FUZZ_CHECK(!no_tables || memcmp(cache_before, inBookCache, sizeof cache_before) == 0);
    FUZZ_CHECK(!no_tables || asks == 0);
    const int32_t firstsave = call_log_get_firstsave();
    const int nresults = lua_gettop(L);
    if (q.op == kGetNumCalls) {
        FUZZ_CHECK(nresults == 1 && lua_type(L, 1) == LUA_TNUMBER);
        const long n = static_cast<long>(lua_tointeger(L, 1));
        reference(L, q, g_ref);
        FUZZ_CHECK(n == g_ref.n);
        return;
    }
    if (q.op == kGetAllSince && q.since_args < 3) {
        FUZZ_CHECK(nresults == 0);
        return;
    }
    FUZZ_CHECK(nresults == (q.op == kGetAllSince ? 3 : 2));
    FUZZ_CHECK(lua_tointeger(L, 2) == firstsave);
    const int32_t flags =
        q.op == kGetAllSince ? (q.since_args >= 4 ? q.flags : 0) : (q.has_flags ? q.flags : 0);
    collect(L, 1, q.mask, flags, g_got);
    // A bound phonebook is asked once for each distinct name it must answer for.
    FUZZ_CHECK(asks == ((flags & 1) && pbl_is_name_in_book ? g_got.distinct_names : 0));
    bool delta = false;
    if (q.op == kGetAllSince) {
        size_t len = 0;
        const char *how = lua_tolstring(L, 3, &len);
        FUZZ_CHECK(how);
        delta = q.b == firstsave;
        FUZZ_CHECK(fuzz::same_bytes(how, len, delta ? "delta" : "all", delta ? 5 : 3));
    }
    Query same = q;
    same.has_flags = true;
    same.flags = flags;
    reference(L, same, g_ref);
    switch (q.op) {
    case kGetAll:
        FUZZ_CHECK(same_ids(g_got, g_ref, 0, g_ref.n));
        break;
    case kGetAllSince:
        if (!delta) {
            FUZZ_CHECK(same_ids(g_got, g_ref, 0, g_ref.n));
        } else {
            // The newest entries up to the first one the script has.
            FUZZ_CHECK(same_ids(g_got, g_ref, 0, g_got.n));
            for (int k = 0; k < g_got.n; ++k)
                FUZZ_CHECK(g_got.id[k] > static_cast<uint32_t>(q.a));
        }
        break;
    case kGetFirstN: {
        int n = q.a < 1 ? 0 : q.a > kRing ? kRing : q.a;
        n = n < g_ref.n ? n : g_ref.n;
        FUZZ_CHECK(same_ids(g_got, g_ref, 0, n));
        break;
    }
    case kGetRange: {
        const int32_t skip = q.a < 0 ? 0 : q.a;
        int n = 0;
        if (q.b >= 1 && skip < g_ref.n) {
            const int32_t room = kRing - skip;
            n = q.b < room ? q.b : room;
            n = n < g_ref.n - skip ? n : g_ref.n - skip;
        }
        FUZZ_CHECK(same_ids(g_got, g_ref, n ? skip : 0, n));
        break;
    }
    }
    lua_settop(L, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in = {data, size, 0};
    lua_State *L = fuzz::state();
    lua_settop(L, 0);
    calllog_sim_reset();
    const uint16_t allocations = in.u16();
    fill_ring(in);
    fuzz::alloc_limit().left = allocations - 1;
    int queries = 0;
    do {
        Query q;
        parse_query(in, q);
        run_query(L, q, allocations != 0);
    } while (!in.done() && ++queries < kMaxQueries);
    fuzz::finish(L);
    return 0;
}
