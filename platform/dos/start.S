# Start-up of a tiny-model DOS program: segments and stack, a cleared .bss,
# constructors, the command line, main, the exit hook, and the exit code to
# DOS.
        .code16
        .section .text.dos_start,"ax"
        .globl _start
_start:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cli
        movw    %ax, %ss
        movl    $0xFFFC, %esp           # GCC addresses locals through ESP
        sti
        xorl    %ebp, %ebp
        cld
        movw    $__bss_start, %di       # DOS does not clear .bss
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    $0x4A00, %ax            # keep 64 KB, free the rest for DOS
        movw    $0x1000, %bx
        int     $0x21
        movw    $__init_array_start, %si
1:      cmpw    $__init_array_end, %si
        jae     2f
        movl    (%si), %eax
        pushw   %si
        calll   *%eax
        popw    %si
        addw    $4, %si
        jmp     1b
2:      calll   DosArguments            # EAX = argc; DosArgv is filled
        movl    $DosArgv, %edx          # main(argc, argv) with regparm
        calll   main
        pushl   %eax
        movl    DosAtExit, %ecx         # set by the platform when it must
        jecxz   3f                      # clean up (dos_calls.h)
        calll   *%ecx
3:      popl    %eax
        movb    $0x4C, %ah
        int     $0x21

        .section .note.GNU-stack,"",@progbits
