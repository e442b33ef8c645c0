/*
 * Checks the heap accounting against byte counts worked out independently. The first test compares
 * heap_bytes_of and memory_size with sums built from capacities and object sizes, using the small
 * record types below and the metadata types. The second lets an allocator count what containers
 * really request, so the cost of map nodes is measured, not assumed. The last follows HeldRecords
 * as records are taken out one by one.
 */
#include "core/memory_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/metadata.h"

namespace tvk {
namespace {

struct Layer {
  std::string name;
  std::vector<double> depths;
};
// Lists the fields that own memory; a field added to Layer must be added here too, or its blocks
// go uncounted.
std::size_t heap_bytes(const Layer& l) { return heap_bytes_of(l.name, l.depths); }

struct Hole {
  std::string id;
  std::optional<std::vector<Layer>> layers;
};
std::size_t heap_bytes(const Hole& h) { return heap_bytes_of(h.id, h.layers); }

struct Point {
  double x = 0, y = 0;
};

// Owns memory and says nothing of it: it must not be counted as owning none.
struct Unsized {
  std::string text;
};
// Point qualifies without a heap_bytes overload of its own, Hole with one. A regression here stops
// the build instead of failing a test.
static_assert(HeapSized<Point> && HeapSized<Hole>);
static_assert(!HeapSized<Unsized>);

// An empty string's capacity is the room inside the object, so only a larger capacity means a heap
// block, with one byte more for the terminator. With 15 characters of inner room, a capacity of 40
// counts 41 and "short" counts 0.
std::size_t string_heap(const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0; }

std::string long_text(std::size_t n) { return std::string(n, 'x'); }

TEST(MemorySize, CountsTheHeapBlocksEachKindOwns) {
  // Two characters with room for 100: the count has to follow capacity, not size.
  std::string reserved = "ab";
  reserved.reserve(100);
  std::vector<double> values = {1, 2, 3};
  values.reserve(10);
  std::vector<std::string> names = {"short", long_text(40), long_text(300)};
  names.reserve(5);
  Layer layer{long_text(50), {1.5, 2.5}};
  layer.depths.reserve(7);
  // The layer is copied into the vector, and a copy need not keep the 7 reserved depths, so the
  // expected sum reads the capacity from the stored copy.
  Hole hole{long_text(20), std::vector<Layer>{layer, Layer{"L2", {}}}};
  hole.layers->reserve(4);
  const auto& kept = *hole.layers;
  // The label is a separate object on the heap, so the expected sum has three parts: the href,
  // sizeof(MetadataValue) and the label's own text.
  MetadataValue labelled{Link("https://example.org/" + long_text(30),
                              std::make_unique<MetadataValue>(MetadataValue{LiteralString{long_text(60)}}))};
  const auto& link = std::get<Link>(labelled.content);
  auto owned = std::make_unique<Layer>(Layer{long_text(70), {1, 2, 3, 4}});

  // Expected values are mostly read from the live objects, since capacities depend on the library.
  // In the last row, 25 characters and a terminator make 26 bytes, the absent value adds none and
  // the single position adds one.
  struct Case {
    const char* what;
    std::size_t counted, expected;
  } cases[] = {
      {"a number", heap_bytes_of(3.5), 0},
      {"a short string, in the object", heap_bytes_of(std::string("abc")), 0},
      {"a long string", heap_bytes_of(names[2]), names[2].capacity() + 1},
      {"a short string with room reserved", heap_bytes_of(reserved), reserved.capacity() + 1},
      {"numbers: the vector's capacity", heap_bytes_of(values), 10 * sizeof(double)},
      {"strings: capacity and each long one", heap_bytes_of(names),
       5 * sizeof(std::string) + string_heap(names[1]) + string_heap(names[2])},
      {"an empty optional", heap_bytes_of(std::optional<std::string>()), 0},
      {"an optional long string", heap_bytes_of(std::optional<std::string>(names[2])), names[2].capacity() + 1},
      {"a variant's held alternative", heap_bytes_of(std::variant<std::int64_t, std::string>(names[1])),
       string_heap(names[1])},
      {"a pair", heap_bytes_of(std::pair<std::string, int>(names[1], 1)), string_heap(names[1])},
      {"a record", heap_bytes_of(layer), string_heap(layer.name) + 7 * sizeof(double)},
      {"a record in a vector in an optional in a record", heap_bytes_of(hole),
       string_heap(hole.id) + 4 * sizeof(Layer) + string_heap(kept[0].name) +
           kept[0].depths.capacity() * sizeof(double)},
      {"memory_size: the object too", memory_size(hole), sizeof(Hole) + heap_bytes_of(hole)},
      {"an owned object", heap_bytes_of(owned),
       sizeof(Layer) + string_heap(owned->name) + owned->depths.capacity() * sizeof(double)},
      {"a link and its label", heap_bytes_of(labelled),
       string_heap(link.href) + sizeof(MetadataValue) + string_heap(std::get<LiteralString>(link.label->content).text)},
      {"a metadata entry",
       heap_bytes_of(
           MetadataEntry<LayerMetadataCategory>{long_text(25), std::nullopt, {LayerMetadataCategory::Lithology}}),
       26 + sizeof(LayerMetadataCategory)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.counted, c.expected) << c.what;
}

// Counts the bytes its containers hold, to hold the node estimates against the real blocks.
template <class T>
struct CountingAllocator {
  using value_type = T;
  // Not owned; the counter must outlive every container that uses it.
  std::size_t* live;
  explicit CountingAllocator(std::size_t* l) : live(l) {}
  // Containers rebind the allocator to their own node type through this conversion, which must
  // pass on the same counter or the nodes would go uncounted.
  template <class U>
  CountingAllocator(const CountingAllocator<U>& other) : live(other.live) {}
  T* allocate(std::size_t n) {
    *live += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  // Subtracting makes the counter show live bytes: a vector that has grown leaves just its current
  // buffer counted, not the earlier ones.
  void deallocate(T* p, std::size_t n) {
    *live -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const CountingAllocator& a, const CountingAllocator& b) { return a.live == b.live; }
};

TEST(MemorySize, ContainersCountTheBlocksTheirAllocatorHandsOut) {
  // Declared before the containers, whose destructors still write to these counters when they free
  // their blocks.
  std::size_t in_vector = 0, in_map = 0, in_hash_map = 0;
  std::vector<std::int32_t, CountingAllocator<std::int32_t>> numbers{CountingAllocator<std::int32_t>(&in_vector)};
  using MapAllocator = CountingAllocator<std::pair<const std::int64_t, double>>;
  std::map<std::int64_t, double, std::less<>, MapAllocator> tree{MapAllocator(&in_map)};
  using HashAllocator = CountingAllocator<std::pair<const std::string, std::int32_t>>;
  std::unordered_map<std::string, std::int32_t, std::hash<std::string>, std::equal_to<>, HashAllocator> hashed{
      HashAllocator(&in_hash_map)};
  // Keys have at most two digits and so stay inside the node. A longer key would allocate through
  // std::string's own allocator, which these counters don't see.
  for (std::int32_t i = 0; i < 100; ++i) {
    numbers.push_back(i);
    tree.emplace(i, i);
    hashed.emplace(std::to_string(i), i);
  }
  EXPECT_EQ(heap_bytes_of(numbers), in_vector);
  EXPECT_EQ(heap_bytes_of(tree), in_map);
  EXPECT_EQ(heap_bytes_of(hashed), in_hash_map);
}

TEST(HeldRecords, HoldsLessEachRecordTakenAndNothingAfterTheLast) {
  std::vector<Layer> layers = {{long_text(100), {1, 2, 3}}, {"L2", {}}, {long_text(200), {4}}};
  layers.reserve(8);
  // Measured before the move below, after which layers can no longer be relied on for its
  // contents.
  std::vector<std::size_t> owned;
  for (const auto& l : layers) owned.push_back(heap_bytes_of(l));
  const std::size_t storage = 8 * sizeof(Layer);

  HeldRecords<Layer> held(std::move(layers));
  EXPECT_EQ(held.held_bytes(), storage + owned[0] + owned[1] + owned[2]);
  EXPECT_EQ(held.take().depths, (std::vector<double>{1, 2, 3}));
  // Taking a record removes only what it owned; the room for all 8 slots stays counted until the
  // last one goes.
  EXPECT_EQ(held.held_bytes(), storage + owned[1] + owned[2]);
  EXPECT_EQ(held.take().name, "L2");
  EXPECT_EQ(held.held_bytes(), storage + owned[2]);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(held.take().name, long_text(200));
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.held_bytes(), 0u);
}

}  // namespace
}  // namespace tvk
