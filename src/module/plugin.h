// Binding of the optional phonebook plug-in.
#ifndef CALLLOGLUA_PLUGIN_H
#define CALLLOGLUA_PLUGIN_H

namespace callloglua {

// Opens the plug-in and sets the three exported pointers; a missing plug-in
// or symbol leaves the pointer concerned NULL. The plug-in stays loaded.
void phonebook_plugin_bind();

} // namespace callloglua

#endif
