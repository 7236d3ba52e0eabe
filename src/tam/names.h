// The caller's name of an answering-machine message.
#ifndef CALLLOGLUA_TAM_NAMES_H
#define CALLLOGLUA_TAM_NAMES_H

extern "C" {
#include <lua.h>
}

#include "records.h"

namespace callloglua {

enum TamNameKind {
    kNameUnknown, // the phonebook found none: the table gets neither field
    kNameNoBook,  // no phonebook to ask: name nil, inBook 0
    kNameText,    // found: the name is on the stack
};

struct TamName {
    TamNameKind kind;
    int in_book; // when with_in_book is 1
};

// The newest call-list entry of the call that left the message gives its
// name, else the phonebook plug-in's number search; pushes the name when
// one is found. Takes the call-log lock itself, unless the calling thread
// holds it already.
TamName find_tam_name(lua_State *L, const TamCall &call, int with_in_book);

} // namespace callloglua

#endif
