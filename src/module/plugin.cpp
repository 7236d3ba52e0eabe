/*
 * Binds the optional phonebook plug-in's functions at run time and, through them, tells whether a
 * name is in the selected book; callers check the pointers for null first.
 */
#include "module/plugin.h"

#include <dlfcn.h>

#include "callloglua.h"
#include "module/phonebook_shm.h"

extern "C" {
pb_is_name_in_book_fn pbl_is_name_in_book = nullptr;
pb_free_buffer_fn pbl_free_buffer = nullptr;
pb_search_number_fn pbl_search_number = nullptr;

int isInFonBuch(const char *name) {
    // Without a segment there is no book to ask about.
    const volatile callloglua::PhonebookShm *shm = callloglua::phonebook_shm();
    if (!pbl_is_name_in_book || !shm)
        return 0;
    // Turns the plug-in's status round: 0 gives 1, any other result 0.
    return pbl_is_name_in_book(callloglua::phonebook_shm_book(*shm), name, 0) == 0 ? 1 : 0;
}
}

namespace callloglua {

void phonebook_plugin_bind() {
    // RTLD_NOW makes unresolved functions fail here, not at a later call; the handle is never
    // closed, so the pointers stay valid.
    void *plugin = dlopen(PHONEBOOK_PLUGIN_FILE, RTLD_NOW | RTLD_GLOBAL);
    if (!plugin) {
        pbl_is_name_in_book = nullptr;
        pbl_free_buffer = nullptr;
        pbl_search_number = nullptr;
        return;
    }
    pbl_is_name_in_book =
        reinterpret_cast<pb_is_name_in_book_fn>(dlsym(plugin, "pb_is_name_in_book"));
    pbl_free_buffer = reinterpret_cast<pb_free_buffer_fn>(dlsym(plugin, "pb_free_buffer"));
    pbl_search_number = reinterpret_cast<pb_search_number_fn>(dlsym(plugin, "pb_search_number"));
}

} // namespace callloglua
