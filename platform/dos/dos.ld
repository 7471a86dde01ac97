/* Links a tiny-model DOS program: one 64 KB segment shared by code, data,
   heap and stack, addressed from the PSP, behind an MZ header that covers
   only the program, so that data appended to the file is never loaded.
   The output is ELF (so that unused sections are collected); objcopy -O
   binary then writes the header and the image as they lie at 0 and 20h. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                            /* "MZ" */
    SHORT(__file_size % 512)                 /* bytes in the last page */
    SHORT((__file_size + 511) / 512)         /* pages of 512 bytes */
    SHORT(0)                                 /* no relocations */
    SHORT(2)                                 /* header paragraphs */
    SHORT(__extra_paragraphs)                /* minimum allocation */
    SHORT(__extra_paragraphs)                /* maximum allocation */
    SHORT(0xFFF0)                            /* SS: the PSP segment */
    SHORT(0xFFFC)                            /* SP */
    SHORT(0)                                 /* checksum */
    SHORT(0x100)                             /* IP */
    SHORT(0xFFF0)                            /* CS: the PSP segment */
    SHORT(0x1C)                              /* relocation table */
    SHORT(0)                                 /* overlay */
    LONG(0)
  }

  .text 0x100 : AT(0x20)
  {
    KEEP(*(.text.dos_start))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(2);
  }
  __image_end = .;
  __file_size = __image_end - 0x100 + 0x20;

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  /* The heap runs from here to the stack's reserve below 0x10000. */
  __heap_start = .;
  __extra_paragraphs = (0x10000 - __image_end + 15) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) }
}
