// How the service asks the C library's allocator to keep its memory close to what it holds.
#pragma once

namespace flowkeeper {

// Called once at the start of the program, before any thread is made.
// Large blocks (snapshot texts, rendered and compressed pages) are always
// mapped on their own and returned to the system when freed, instead of
// the allocator raising that limit as it sees large blocks freed and then
// carving them from the heap, where freed space stays resident between
// smaller blocks; and the HTTP, tick and refresh threads share two arenas
// instead of one each.
void TuneAllocator();

}  // namespace flowkeeper
