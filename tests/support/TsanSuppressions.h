#pragma once
// Test programs built with ThreadSanitizer get suppressions for the libraries that were not built with
// it (cpp-httplib of the fixture servers, Qt and the libraries under it). Their own locking is invisible
// to the sanitizer, so it would report their internals. Our code stays fully checked: only accesses
// made inside those libraries are ignored.
//
// The suppressions live in a static library member; calling this from a unit that is linked pulls
// them into the program.
void LinkTsanSuppressions();
