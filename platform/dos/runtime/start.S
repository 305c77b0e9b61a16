// SBL.COM's start-up and the pieces that must be assembly: the entries that DOS and the
// interrupt controller jump to, and the non-local jump the abort uses.
//
// The C++ code is compiled with -m16: 32-bit operations in a 16-bit segment, calls
// that push 4-byte return addresses (calll/retl), and the flat model CS = DS = ES =
// SS that a .COM starts with. Everything here keeps to that.
    .code16

    .section .text.start, "ax"
    .globl _start
_start:
    // The block must reach 64 KiB and the part memory past it (28,672 bytes, 0x700
    // paragraphs): DOS gives a .COM the largest free block, and the word at PSP:0002 is
    // the first segment past it.
    movw 0x0002, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1700, %ax
    jb no_memory
    movl $0xFFFC, %esp          // SP alone is set by DOS; the upper half may be anything
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll sbl_dos_start         // never returns
no_memory:
    movb $0x09, %ah
    movw $no_memory_text, %dx
    int $0x21
    movw $0x4CFF, %ax
    int $0x21

    .section .rodata
no_memory_text:
    .ascii "Not enough memory: SBL needs 92 KB.\r\n$"

    .text

// Hardware interrupt entry. Interrupted code may be DOS or the BIOS on a stack of its
// own, with any segments: save all 32-bit registers (our code uses them), load our
// segments and, unless this entry interrupted itself, our own stack, then call the C++
// handler installed in sbl_irq_target. Entered with interrupts off, as the CPU does.
    .globl sbl_irq_entry
sbl_irq_entry:
    pushal
    pushw %ds
    pushw %es
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    incw irq_depth
    cmpw $1, irq_depth
    jne 1f
    movw %ss, irq_saved_ss
    movl %esp, irq_saved_esp
    movw %ax, %ss
    movl $irq_stack_top, %esp
1:  calll *sbl_irq_target
    // The handler enables interrupts before its end of interrupt; the way back to the
    // interrupted stack must not be entered twice.
    cli
    decw irq_depth
    jnz 2f
    movw irq_saved_ss, %ss
    movl irq_saved_esp, %esp
2:  popw %es
    popw %ds
    popal
    iret

// Ctrl-C (int 23h), raised by DOS inside one of its calls: the C++ side closes what
// must be closed and ends the program, so this never returns.
    .globl sbl_break_entry
sbl_break_entry:
    cli
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $break_stack_top, %esp
    cld
    calll sbl_on_break

// Critical error (int 24h): fail the DOS call rather than let DOS end the program
// with the serial vector still ours.
    .globl sbl_critical_entry
sbl_critical_entry:
    movb $3, %al
    iret

// int setjmp(jmp_buf): ebx, esi, edi, ebp, the caller's esp and the return address.
    .globl setjmp
setjmp:
    movl 4(%esp), %eax
    movl %ebx, 0(%eax)
    movl %esi, 4(%eax)
    movl %edi, 8(%eax)
    movl %ebp, 12(%eax)
    leal 4(%esp), %ecx
    movl %ecx, 16(%eax)
    movl (%esp), %ecx
    movl %ecx, 20(%eax)
    xorl %eax, %eax
    retl

// void longjmp(jmp_buf, int): back to setjmp's caller with value (0 becomes 1).
    .globl longjmp
longjmp:
    movl 4(%esp), %edx
    movl 8(%esp), %eax
    testl %eax, %eax
    jnz 1f
    incl %eax
1:  movl 0(%edx), %ebx
    movl 4(%edx), %esi
    movl 8(%edx), %edi
    movl 12(%edx), %ebp
    movl 16(%edx), %esp
    jmpl *20(%edx)

    .bss
    .balign 4
    .globl sbl_irq_target
sbl_irq_target:
    .long 0
irq_saved_esp:
    .long 0
irq_saved_ss:
    .word 0
irq_depth:
    .word 0
    .balign 4
    .globl sbl_irq_stack
sbl_irq_stack:
    .space 1024
irq_stack_top:
    .space 512
break_stack_top:
