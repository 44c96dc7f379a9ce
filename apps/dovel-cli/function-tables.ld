/* The constants the compiler gives a section named after their C++
   function or variable (switch jump tables, inline and template constants),
   gathered in one place before the other read-only data instead of left
   beside their objects' other constants. A run touches a few of them all
   over the 5.5 MB of read-only data, and the kernel maps 64 KiB around each
   page first read; together they take 57 KB. */
SECTIONS {
  .rodata.functions : { *(.rodata._Z*) }
} INSERT BEFORE .rodata;
