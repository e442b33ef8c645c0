/*
 * Checks which items the export streams give, in what order, and what they hold on the way. Most
 * tests build records and an archive by hand, run send() into a reply stream that collects each
 * message, and compare the collected items with the input. The memory test calls next() itself
 * instead, so that it can read held_bytes() between two items, and the last test uses a sink that
 * refuses its second message. The expected item counts rest on the archive helpers: an empty
 * archive gives one piece, the large one gives two.
 */
#include "server/exports/export_streams.h"

#include <gtest/gtest.h>

#include <random>

#include "server/exports/testing/zip_check.h"

namespace tvk::exports {
namespace {

using datastore::BoreholeCsvFiles;
using datastore::BoreholeRecord;
using datastore::LasExportResult;
using dispatch::CollectedReplies;

// The fixed seed gives the same text in every run. The characters run from '!' to 'z', 90 values
// or about 6.5 bits each, so a compressor can save little: 1,300,000 of them stay above roughly
// 1.05 million bytes.
std::string random_text(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('!' + gen() % 90);
  return s;
}

// A ZIP without files is just its end-of-central-directory record, 22 bytes when it has no
// comment. The tests use that size to recognise the piece.
ArchiveBuffer empty_archive() { return std::move(ZipWriter(runtime::unbounded_budget())).finish().value(); }

// An archive of one incompressible file, large enough for two pieces.
ArchiveBuffer two_piece_archive() {
  ZipWriter zip(runtime::unbounded_budget());
  EXPECT_TRUE(zip.start_file("B1/basic_data.csv", {}).has_value());
  // The length matters: the archive must be larger than one piece and smaller than two, or the
  // item counts expected below no longer hold.
  EXPECT_TRUE(zip.write(random_text(1'300'000)).has_value());
  return std::move(zip).finish().value();
}

// `from` is the number of descriptive items expected before the archive. Each item after it must
// be a piece, so a record sent too late fails here as well as in the comparison of the bytes.
template <class Item>
std::string joined_chunks(const std::vector<Item>& items, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < items.size(); ++i) {
    EXPECT_EQ(items[i].item_case(), Item::kZipChunk) << i;
    out += items[i].zip_chunk();
  }
  return out;
}

TEST(ExportStreams, WithoutEntriesEachSendsOnePieceOf22Bytes) {
  CollectedReplies<pb::ExportCsvResponse> csv;
  CollectedReplies<pb::ExportLasResponse> las;
  CollectedReplies<pb::ExportAllResponse> all;
  auto csv_stream = csv.stream();
  auto las_stream = las.stream();
  auto all_stream = all.stream();
  EXPECT_TRUE(ExportCsvStream({}, empty_archive()).send(csv_stream));
  EXPECT_TRUE(ExportLasStream({}, {}, empty_archive()).send(las_stream));
  // No boreholes and no CSV records are lists of equal length, so make() accepts them.
  auto stream = ExportAllStream::make({}, {}, {}, {}, empty_archive());
  ASSERT_TRUE(stream.has_value());
  EXPECT_TRUE(stream->send(all_stream));
  ASSERT_EQ(csv.items.size(), 1u);
  ASSERT_EQ(las.items.size(), 1u);
  ASSERT_EQ(all.items.size(), 1u);
  EXPECT_EQ(csv.items[0].zip_chunk().size(), 22u);
  EXPECT_EQ(las.items[0].zip_chunk().size(), 22u);
  EXPECT_EQ(all.items[0].zip_chunk().size(), 22u);
}

TEST(ExportCsvStream, TheRecordsThenTheArchiveInPieces) {
  ArchiveBuffer archive = two_piece_archive();
  // Copied before the archive is moved into the stream, as nothing is left to compare with
  // afterwards.
  std::string bytes = archive.copy();
  std::vector<BoreholeCsvFiles> paths = {
      {"B 1", "B_1/basic_data.csv", std::nullopt, std::nullopt},
      {"B2", "B2/basic_data.csv", "B2/layer.csv", "B2/directional.csv"},
  };
  CollectedReplies<pb::ExportCsvResponse> replies;
  auto reply = replies.stream();
  EXPECT_TRUE(ExportCsvStream(paths, std::move(archive)).send(reply));

  // Two records and two pieces.
  ASSERT_EQ(replies.items.size(), 4u);
  const auto& first = replies.items[0].borehole_csv();
  EXPECT_EQ(first.borehole_id(), "B 1");
  EXPECT_EQ(first.basic_data_csv(), "B_1/basic_data.csv");
  // A path that was not written must stay unset in the message; an empty string would count as
  // present.
  EXPECT_FALSE(first.has_layer_csv());
  EXPECT_FALSE(first.has_directional_csv());
  const auto& second = replies.items[1].borehole_csv();
  EXPECT_EQ(second.layer_csv(), "B2/layer.csv");
  EXPECT_EQ(second.directional_csv(), "B2/directional.csv");
  // The first piece is full and the second carries the rest, so only the first has a known size.
  EXPECT_EQ(replies.items[2].zip_chunk().size(), ZIP_CHUNK_SIZE);
  EXPECT_EQ(joined_chunks(replies.items, 2), bytes);
  EXPECT_NO_THROW(testing::read_zip(joined_chunks(replies.items, 2)));
}

TEST(ExportLasStream, TheFilesThenTheExportInfoThenThePieces) {
  // The two files have opposite flags, so a stream that mixes up include_strat with either of the
  // other two fails. The empty second log name must arrive as an entry of its own and not be
  // dropped.
  std::vector<LasExportFile> files = {
      {"B1", "B1/strat.las", {}, false, true, false},
      {"B1", "B1/GR.las", {"GR", ""}, true, false, true},
  };
  std::vector<LasExportResult> results = {{"B1", "GR", true}, {"B2", "DT", true}};
  CollectedReplies<pb::ExportLasResponse> replies;
  auto reply = replies.stream();
  EXPECT_TRUE(ExportLasStream(files, results, empty_archive()).send(reply));

  // Two files, two export results and the single piece of the empty archive.
  ASSERT_EQ(replies.items.size(), 5u);
  const auto& gr = replies.items[1].las_file();
  EXPECT_EQ(replies.items[0].las_file().file_name(), "B1/strat.las");
  EXPECT_TRUE(replies.items[0].las_file().include_strat());
  EXPECT_EQ(gr.borehole_id(), "B1");
  EXPECT_EQ(gr.file_name(), "B1/GR.las");
  EXPECT_TRUE(gr.download_original());
  EXPECT_FALSE(gr.include_strat());
  EXPECT_TRUE(gr.include_litho());
  ASSERT_EQ(gr.include_logs_size(), 2);
  EXPECT_EQ(gr.include_logs(1), "");
  EXPECT_EQ(replies.items[2].export_info().log_name(), "GR");
  EXPECT_EQ(replies.items[3].export_info().borehole_id(), "B2");
  EXPECT_TRUE(replies.items[3].export_info().original());
  EXPECT_EQ(replies.items[4].zip_chunk().size(), 22u);
}

TEST(ExportAllStream, EachBoreholeWithItsLasFilesInWrittenOrderAndItsCsvPaths) {
  std::vector<BoreholeRecord> boreholes(2);
  boreholes[0].id = "B1";
  boreholes[1].id = "B2";
  std::vector<BoreholeCsvFiles> csv = {
      {"B1", "B1/basic_data.csv", "B1/layer.csv", std::nullopt},
      {"B2", "B2/basic_data.csv", std::nullopt, "B2/directional.csv"},
  };
  // Both files belong to the second borehole. B1 must therefore come out with an empty list, which
  // shows that files are matched by id and not by position.
  std::vector<LasExportFile> files = {
      {"B2", "B2/GR.las", {"GR"}, false, false, false},
      {"B2", "B2/GR-2.las", {"GR"}, true, false, false},
  };
  std::vector<LasExportResult> results = {{"B2", "DT", true}};
  auto stream = ExportAllStream::make(boreholes, csv, files, results, two_piece_archive());
  ASSERT_TRUE(stream.has_value());
  CollectedReplies<pb::ExportAllResponse> replies;
  auto reply = replies.stream();
  EXPECT_TRUE(stream->send(reply));

  // Two boreholes, one export result and two pieces.
  ASSERT_EQ(replies.items.size(), 5u);
  const auto& b1 = replies.items[0].borehole();
  EXPECT_EQ(b1.borehole_id(), "B1");
  EXPECT_EQ(b1.las_exports_size(), 0);
  EXPECT_EQ(b1.basic_data_csv(), "B1/basic_data.csv");
  EXPECT_EQ(b1.layer_csv(), "B1/layer.csv");
  EXPECT_FALSE(b1.has_directional_csv());
  const auto& b2 = replies.items[1].borehole();
  ASSERT_EQ(b2.las_exports_size(), 2);
  EXPECT_EQ(b2.las_exports(0).file_name(), "B2/GR.las");
  EXPECT_EQ(b2.las_exports(1).file_name(), "B2/GR-2.las");
  EXPECT_TRUE(b2.las_exports(1).download_original());
  EXPECT_EQ(b2.las_exports(1).include_logs(0), "GR");
  EXPECT_FALSE(b2.has_layer_csv());
  EXPECT_EQ(b2.directional_csv(), "B2/directional.csv");
  EXPECT_EQ(replies.items[2].export_info().log_name(), "DT");
  EXPECT_EQ(replies.items[3].zip_chunk().size(), ZIP_CHUNK_SIZE);
  EXPECT_EQ(replies.items[4].item_case(), pb::ExportAllResponse::kZipChunk);
}

TEST(ExportAllStream, HoldsTheItemsNotYetSentAndThePiecesNotYetTakenAsTheyLieInMemory) {
  // At 28 characters the ids do not fit the in-place buffer of the common std::string
  // implementations, so each one takes heap memory that can be counted.
  const std::string b1 = "a borehole with a long id, 1", b2 = "a borehole with a long id, 2";
  std::vector<BoreholeRecord> boreholes(2);
  boreholes[0].id = b1;
  boreholes[1].id = b2;
  std::vector<BoreholeCsvFiles> csv = {
      {b1, b1 + "/basic_data.csv", b1 + "/layer.csv", std::nullopt},
      {b2, b2 + "/basic_data.csv", std::nullopt, b2 + "/directional.csv"},
  };
  std::vector<LasExportFile> files = {{b2, b2 + "/GR.las", {"GR"}, false, false, false}};
  std::vector<LasExportResult> results = {{b2, "a log name longer than a short string", true}};
  ArchiveBuffer archive = two_piece_archive();
  // The archive's last block has its full room, written or not.
  const std::size_t archive_held = archive.held_bytes();
  EXPECT_GE(archive_held, 2 * ZIP_CHUNK_SIZE);
  EXPECT_LT(archive.size(), 2 * ZIP_CHUNK_SIZE);
  // All sizes are taken before the lists are moved into the stream, which leaves nothing to
  // measure here. They are moved and not copied because a copy may have another capacity, and the
  // exact comparisons below would then fail.
  const std::size_t first_borehole = heap_bytes_of(boreholes[0], csv[0]);
  const std::size_t described = heap_bytes_of(boreholes, csv);
  const std::size_t in_results = heap_bytes_of(results);
  const std::size_t in_files = heap_bytes_of(files[0]);

  auto stream = ExportAllStream::make(std::move(boreholes), std::move(csv), std::move(files), std::move(results),
                                      std::move(archive));
  ASSERT_TRUE(stream.has_value());
  const std::size_t at_start = stream->held_bytes();
  // Greater and not equal, because the map that groups the LAS files needs memory beyond the
  // contents of the files.
  EXPECT_GT(at_start, described + in_files + in_results + archive_held);
  ASSERT_TRUE(stream->next().has_value());
  // B1 has no LAS file, so exactly its own record and its CSV record go.
  EXPECT_EQ(stream->held_bytes(), at_start - first_borehole);
  ASSERT_TRUE(stream->next().has_value());  // the last borehole: its LAS files go with it
  EXPECT_EQ(stream->held_bytes(), in_results + archive_held);
  ASSERT_TRUE(stream->next().has_value());
  EXPECT_EQ(stream->held_bytes(), archive_held);
  ASSERT_TRUE(stream->next().has_value());
  // The first piece has been taken, so at least its size must be gone while the rest of the
  // archive is still held.
  EXPECT_LE(stream->held_bytes(), archive_held - ZIP_CHUNK_SIZE);
  ASSERT_TRUE(stream->next().has_value());
  EXPECT_EQ(stream->held_bytes(), 0u);
  EXPECT_FALSE(stream->next().has_value());
}

// Two boreholes against one CSV record. The mismatch shows when the stream is made, before a reply
// could have started.
TEST(ExportAllStream, CsvRecordsThatDoNotMatchTheBoreholesAreAnError) {
  std::vector<BoreholeRecord> boreholes(2);
  auto stream = ExportAllStream::make(boreholes, {BoreholeCsvFiles{}}, {}, {}, empty_archive());
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().kind, ArchiveError::Kind::ListsDiffer);
}

// A call that went away after its first item.
class GoneAfterOne final : public dispatch::ReplySink {
 public:
  // Accepts the first message and refuses the later ones, but counts the refused ones too.
  bool write(const google::protobuf::Message&) override { return ++writes == 1; }
  dispatch::ReplyCompletion defer_completion() override { return {}; }
  int writes = 0;
};

TEST(ExportStreams, StopAndReleaseEverythingWhenTheCallIsGone) {
  GoneAfterOne sink;
  dispatch::ReplyStream<pb::ExportLasResponse> reply(sink);
  // Five items in all: two files, one result and two pieces.
  ExportLasStream stream({{"B1", "B1/a.las", {}, false, false, false}, {"B1", "B1/b.las", {}, false, false, false}},
                         {{"B1", "GR", true}}, two_piece_archive());
  EXPECT_FALSE(stream.send(reply));
  // One accepted and one refused: send() must not try the remaining three.
  EXPECT_EQ(sink.writes, 2);
  // Those three were never sent, yet next() finds nothing, because the failed send() has released
  // them.
  EXPECT_FALSE(stream.next().has_value());
}

}  // namespace
}  // namespace tvk::exports
