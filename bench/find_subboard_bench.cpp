// The listing's lookups: for every entry of the chain, FindSubboard by the
// entry's own name twice (the open of its message base and the refresh from
// its header). With the name index this is linear in the chain; the literal
// two-pass walk, kept here for comparison, is quadratic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "subboards/directory.h"

namespace {

using subboards::SubboardEntry;

void InstallNumberedChain(int64_t entries) {
  SubboardEntry* head = nullptr;
  SubboardEntry** link = &head;
  for (int64_t i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "S%07lld", static_cast<long long>(i));
    *link = new SubboardEntry;
    (*link)->Name = name;
    link = &(*link)->Next;
  }
  subboards::InstallChain(head);
}

// Both passes as a walk from the head, for every lookup.
SubboardEntry* WalkingFind(std::string_view name) {
  SubboardEntry* best = nullptr;
  for (SubboardEntry* e = subboards::SubboardChain; e; e = e->Next)
    if (std::string_view(e->Name).starts_with(name) && (!best || e->Name.size() == name.size()))
      best = e;
  if (best || name.empty()) return best;
  for (SubboardEntry* e = subboards::SubboardChain; e; e = e->Next)
    if (e->Name.find(name) != std::string::npos) return e;
  return nullptr;
}

template <SubboardEntry* (*Find)(std::string_view)>
void ListingLookups(benchmark::State& state) {
  InstallNumberedChain(state.range(0));
  for (auto _ : state) {
    for (SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) {
      benchmark::DoNotOptimize(Find(e->Name));
      benchmark::DoNotOptimize(Find(e->Name));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  subboards::FreeSubboards();
}

BENCHMARK(ListingLookups<subboards::FindSubboard>)
    ->Name("FindSubboard/listing")
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
// Two sizes are enough to see it grow fourfold per doubling.
BENCHMARK(ListingLookups<WalkingFind>)
    ->Name("FindSubboard/literal-walk")
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
