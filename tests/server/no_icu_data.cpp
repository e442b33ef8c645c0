// Preloaded into the server, it takes the place of ICU's common data with a package that holds
// nothing, as when ICU's data library is missing or broken: ICU then lists no locale.

extern "C" __attribute__((visibility("default"), aligned(16))) const char TVK_ICU_DATA_SYMBOL[64] = {};
