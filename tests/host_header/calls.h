/* The host interface's C declarations against its C++ ones: objects made in
 * C and called from C++, objects made in C++ and called from C, each call
 * noted by its callee (hostHeaderNote) so that both directions leave the
 * same log. The four operations that raise longjmp to hostHeaderRaise, as a
 * Lua engine's error would. */
#ifndef QUILLFEN_TESTS_HOST_HEADER_CALLS_H
#define QUILLFEN_TESTS_HOST_HEADER_CALLS_H

#include <setjmp.h>

#include <quillfen/host.h>

#ifdef __cplusplus
extern "C" {
#endif

extern jmp_buf hostHeaderRaise;
/* What the callees answer for a pointer, and pass as a state handle. */
extern char hostHeaderMarker[8];

void hostHeaderNote(const char* format, ...);
const char* hostHeaderLog(void);
void hostHeaderClearLog(void);

/* A host function of the interface's convention, which the calls pass. */
int QUILLFEN_CDECL hostHeaderFunction(quillfen_LuaThread* thread);

/* The objects made in C. */
quillfen_LuaHost* hostHeaderCLuaHost(void);
quillfen_HostModuleManager* hostHeaderCManager(void);
quillfen_HostEntry* hostHeaderCEntry(void);

/* Calls, from C, every function of each class in order, with the arguments
 * the log expects; a wrong answer is noted as "wrong answer from NAME". */
void hostHeaderCallLuaHost(quillfen_LuaHost* host);
void hostHeaderCallManager(quillfen_HostModuleManager* manager, quillfen_LuaHost* host);
void hostHeaderCallEntry(quillfen_HostEntry* entry, quillfen_HostModuleManager* manager);

#ifdef __cplusplus
}
#endif

#endif
