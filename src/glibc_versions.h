// dlopen, dlsym and dlclose at their first glibc versions, which every glibc
// still has (glibc 2.34 gave them new ones in libc.so.6), so that a server's
// older system loads the module. Included by each file that calls them.
#pragma once

#if defined(__linux__) && defined(__x86_64__)
__asm__(".symver dlopen,dlopen@GLIBC_2.2.5");
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
__asm__(".symver dlclose,dlclose@GLIBC_2.2.5");
#elif defined(__linux__) && defined(__i386__)
__asm__(".symver dlopen,dlopen@GLIBC_2.1");
__asm__(".symver dlsym,dlsym@GLIBC_2.0");
__asm__(".symver dlclose,dlclose@GLIBC_2.0");
#endif
