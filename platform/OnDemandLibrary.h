#pragma once

// Stand-ins for the functions of a shared library that opens on the first call instead of at
// start. Each stand-in has the function's own name, hidden so that no library binds to it,
// and jumps through its slot with the caller's registers and stack untouched; while the slot
// is empty it hands the slot's address (in r11, which no call passes anything in) to its
// group's opener, which keeps every argument register, has the group's bind function open
// the libraries and fill every slot, and goes on into the function as if called. Callers and
// the library's own macros stay as they are; the program links no such library, so a
// function missing from a group's list fails the link. x86-64 only.
//
// A group `g` defines, from one list of names:
//   VELTO_ON_DEMAND_SLOT(g, name) for each name, inside extern "C";
//   VELTO_ON_DEMAND_STUB(g, name) for each name;
//   VELTO_ON_DEMAND_OPENER(g) once;
//   extern "C" void* velto_g_bind(void** slot): opens the libraries once (OnDemand::bindAll)
//   and answers the slot's function.

#include <cstddef>

#define VELTO_ON_DEMAND_SLOT(group, name)                                                          \
    __attribute__((visibility("hidden"))) void* velto_##group##_slot_##name = nullptr;

#if defined(__CET__)
#define VELTO_ON_DEMAND_BRANCH_TARGET "    endbr64\n"
#else
#define VELTO_ON_DEMAND_BRANCH_TARGET
#endif

// Each piece of assembly restores the section it found: the compiler doesn't know a
// top-level asm moved it, and would put what follows (a function's static data, say) in
// the code.
#define VELTO_ON_DEMAND_STUB(group, name)                                                          \
    asm(".pushsection .text\n"                                                                     \
        ".globl " #name "\n"                                                                       \
        ".hidden " #name "\n"                                                                      \
        ".type " #name ", @function\n"                                                             \
        ".p2align 4\n" #name ":\n"                                                                 \
        "    .cfi_startproc\n" VELTO_ON_DEMAND_BRANCH_TARGET "    movq velto_" #group              \
        "_slot_" #name "(%rip), %r11\n"                                                            \
        "    testq %r11, %r11\n"                                                                   \
        "    jz 1f\n"                                                                              \
        "    jmp *%r11\n"                                                                          \
        "1:  leaq velto_" #group "_slot_" #name "(%rip), %r11\n"                                   \
        "    jmp velto_" #group "_open\n"                                                          \
        "    .cfi_endproc\n"                                                                       \
        ".size " #name ", .-" #name "\n"                                                           \
        ".popsection\n");

// Keeps the integer argument registers, rax (a variadic call's count) and xmm0-7. On entry
// the stack is 8 past a 16-byte boundary; seven pushes and 128 bytes keep the call aligned.
#define VELTO_ON_DEMAND_OPENER(group)                                                              \
    asm(".pushsection .text\n"                                                                     \
        ".hidden velto_" #group "_open\n"                                                          \
        ".type velto_" #group "_open, @function\n"                                                 \
        ".p2align 4\n"                                                                             \
        "velto_" #group "_open:\n"                                                                 \
        "    .cfi_startproc\n"                                                                     \
        "    pushq %rdi\n"                                                                         \
        "    pushq %rsi\n"                                                                         \
        "    pushq %rdx\n"                                                                         \
        "    pushq %rcx\n"                                                                         \
        "    pushq %r8\n"                                                                          \
        "    pushq %r9\n"                                                                          \
        "    pushq %rax\n"                                                                         \
        "    subq $128, %rsp\n"                                                                    \
        "    .cfi_adjust_cfa_offset 184\n"                                                         \
        "    movdqu %xmm0, 0(%rsp)\n"                                                              \
        "    movdqu %xmm1, 16(%rsp)\n"                                                             \
        "    movdqu %xmm2, 32(%rsp)\n"                                                             \
        "    movdqu %xmm3, 48(%rsp)\n"                                                             \
        "    movdqu %xmm4, 64(%rsp)\n"                                                             \
        "    movdqu %xmm5, 80(%rsp)\n"                                                             \
        "    movdqu %xmm6, 96(%rsp)\n"                                                             \
        "    movdqu %xmm7, 112(%rsp)\n"                                                            \
        "    movq %r11, %rdi\n"                                                                    \
        "    call velto_" #group "_bind\n"                                                         \
        "    movq %rax, %r11\n"                                                                    \
        "    movdqu 0(%rsp), %xmm0\n"                                                              \
        "    movdqu 16(%rsp), %xmm1\n"                                                             \
        "    movdqu 32(%rsp), %xmm2\n"                                                             \
        "    movdqu 48(%rsp), %xmm3\n"                                                             \
        "    movdqu 64(%rsp), %xmm4\n"                                                             \
        "    movdqu 80(%rsp), %xmm5\n"                                                             \
        "    movdqu 96(%rsp), %xmm6\n"                                                             \
        "    movdqu 112(%rsp), %xmm7\n"                                                            \
        "    addq $128, %rsp\n"                                                                    \
        "    popq %rax\n"                                                                          \
        "    popq %r9\n"                                                                           \
        "    popq %r8\n"                                                                           \
        "    popq %rcx\n"                                                                          \
        "    popq %rdx\n"                                                                          \
        "    popq %rsi\n"                                                                          \
        "    popq %rdi\n"                                                                          \
        "    .cfi_adjust_cfa_offset -184\n"                                                        \
        "    jmp *%r11\n"                                                                          \
        "    .cfi_endproc\n"                                                                       \
        ".size velto_" #group "_open, .-velto_" #group "_open\n"                                   \
        ".popsection\n");

namespace velto::OnDemand {

struct Function {
    const char* name;
    void** slot;
};

/// Opens the file (never closed) and fills each function's slot; a file that cannot be
/// opened or lacks a function ends the program with a message naming both: the libraries
/// are the program's own dependencies, without which it could not have started when it
/// linked them.
void bindAll(const char* file, const Function* functions, size_t count);

} // namespace velto::OnDemand
