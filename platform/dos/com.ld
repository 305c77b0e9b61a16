/* SBL.COM: one 64 KiB segment. DOS loads the image at offset 0x100, after the PSP;
   the stack starts at the segment's top and the heap runs from the end of .bss up to
   the stack's reserve. A transfer's part (28,672 bytes) lies in the memory just past
   the segment. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
/* The deepest stack the DOSBox tests reach is about 1.3 KiB (painted and measured;
   -fstack-usage's frames add up to about 1.4 KiB on the deepest call chain), so 3.5 KiB
   leaves room twice over; interrupts run on stacks of their own in .bss. */
STACK_RESERVE = 3584;
/* A transfer's track buffer (4,096 bytes; the part lies past the segment) and a
   listing's path, each behind a block header: a program that cannot hold them must not
   link. */
HEAP_NEEDED = 4096 + 256 + 64;
SECTIONS {
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
  }
  __image_end = .;
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __heap_start = .;
  __heap_end = 0x10000 - STACK_RESERVE;
  ASSERT(__heap_start + HEAP_NEEDED <= __heap_end,
         "SBL.COM: code and data leave no room for a part buffer and the stack")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.fini_array*) *(.dtors*) }
}
