/*
 * Manages one open table file together with its memo file and index files: it opens, creates,
 * reads, positions, writes, packs and indexes records, and coordinates with other programs through
 * byte-range locks. Open runs a fixed sequence: lock the file, finish any interrupted pack, load
 * and reconcile the header count, open the memo file, load the structural index, then go to the
 * top. Every write goes through WriteScope, which in shared mode takes the table write lock and
 * calls SyncWithDisk before the change, then saves the indexes when the scope ends. Cursor state
 * is recno_, record_, bof_ and eof_, and order_ picks a tag numbered from 1 across all open index
 * files, with 0 meaning record order. Unless turboRead_ is set, reads and moves call SyncWithDisk
 * first to pick up appends and index changes made by other programs.
 */
#include "db/work_area.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>

#include "db/db_error.h"

namespace quillon::db {

namespace {

// Byte ranges for the POSIX locks between programs that share a table; beyond any real file
// size so that they never collide with a standard tool's own record locks.
constexpr std::uint64_t kTableWriteLock = 0x7FFFFFFE;
// Record n is locked at this base plus n. For example, record 7 locks byte 0x40000007, so records
// never share a byte with each other or with the table write lock.
constexpr std::uint64_t kRecordLockBase = 0x40000000;
// Size of one read or write batch in record scans and packing, and the largest tail after the
// records that FitCountToFile will read and inspect.
constexpr std::size_t kScanChunk = 256 * 1024;

// Returns the part after the last '/', or the whole path when there is none.
std::string FileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The packed copy of a file is written under this name. The marker file exists only while the
// copies are complete but not yet copied over the originals.
std::string PackTemp(const std::string& path) { return path + ".pk~"; }
std::string PackMarker(const std::string& path) { return path + ".pk!"; }

// The memo extension follows the case of the table's extension, judged by its last character:
// "a.dbf" gives "a.fpt", and "A.DBF" gives "A.FPT".
std::string MemoPathFor(const std::string& dbfPath) {
  const std::string ext = dbfPath.size() >= 4 ? dbfPath.substr(dbfPath.size() - 4) : "";
  const bool lower = !ext.empty() && std::islower(static_cast<unsigned char>(ext.back()));
  return ReplaceExtension(dbfPath, lower ? ".fpt" : ".FPT");
}

// Copies one file over another in place, so that the locks held on the target stay.
void CopyOver(const std::string& from, File& to) {
  // Copies in 1 MiB chunks. The target is then truncated to the source's size so that no longer
  // old tail is left behind, and synced before returning.
  File source = File::Open(from, false);
  const std::uint64_t size = source.Size();
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::uint64_t pos = 0; pos < size;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), size - pos));
    source.ReadAt(pos, buffer.data(), n);
    to.WriteAt(pos, buffer.data(), n);
    pos += n;
  }
  to.Truncate(size);
  to.Sync();
}

}  // namespace

// Brackets every change of the table: the indexes are marked as being changed first, and a
// shared table is locked for writing and has its indexes written back at the end.
class WorkArea::WriteScope {
 public:
  // The order matters. The lock is taken before SyncWithDisk, so the count and indexes reloaded
  // from disk cannot change before the write. If the sync fails, the lock is released here,
  // because the destructor does not run when a constructor throws.
  explicit WriteScope(WorkArea& area) : area_(area) {
    area_.RequireWritable();
    if (area_.mode_ == OpenMode::kShared) {
      if (!area_.dbf_.LockByte(kTableWriteLock, area_.settings_.lockTimeoutSeconds * 1000)) {
        throw DbError(DbErrorKind::kLocked, area_.path_ + ": the table is being written by another program");
      }
      locked_ = true;
      try {
        area_.SyncWithDisk();
      } catch (...) {
        area_.dbf_.UnlockByte(kTableWriteLock);
        throw;
      }
    }
    // Marked dirty in every mode. In exclusive mode nothing is saved when the scope ends, so the
    // indexes stay marked until Close or Commit saves them.
    area_.MarkIndexesDirty();
  }
  ~WriteScope() {
    // Only a scope that took the shared write lock saves the indexes. Saving them here lets the
    // next writer's SyncWithDisk see their new generation.
    if (!locked_) return;
    try {
      area_.SaveIndexes();
    } catch (const DbError&) {
      // Left marked as being changed: the next open rebuilds them.
    }
    area_.dbf_.UnlockByte(kTableWriteLock);
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

 private:
  WorkArea& area_;
  bool locked_ = false;
};

std::unique_ptr<WorkArea> WorkArea::Open(const std::string& path, const std::string& alias, OpenMode mode,
                                         const EngineSettings& settings) {
  // Order of steps: lock the file, finish or clean up a pack, read the header, then use the
  // header's memo flag to decide about the memo file, then load the indexes, which are checked
  // against the header's record count.
  std::unique_ptr<WorkArea> area(new WorkArea(settings));
  area->path_ = path;
  area->alias_ = alias;
  area->mode_ = mode;
  area->dbf_ = File::Open(path, mode != OpenMode::kReadOnly);
  // An exclusive open needs a lock no other program holds. A shared or read-only open fails only
  // when it cannot get its kind of lock.
  if (!area->dbf_.TryLock(mode == OpenMode::kExclusive)) {
    throw DbError(DbErrorKind::kLocked, path + " is in use by another program");
  }
  area->RecoverInterruptedPack();
  area->LoadHeader();
  const std::string memoPath = MemoPathFor(path);
  std::error_code ignored;
  if (area->header_.HasMemo() && !std::filesystem::exists(memoPath, ignored)) {
    // Without it the records can still be read, but a write could not keep their memos.
    const std::string missing = FileNameOf(memoPath) + " is missing";
    if (mode != OpenMode::kReadOnly) throw DbError(DbErrorKind::kNoSuchFile, missing);
    area->notes_.push_back(missing);
  } else if (area->header_.HasMemo() || FileExists(memoPath)) {
    area->memo_.Open(memoPath, mode != OpenMode::kReadOnly);
    area->CheckMemoPointers();
  }
  area->OpenStructuralIndex();
  area->GoTop();
  return area;
}

void WorkArea::Create(const std::string& path, const std::vector<FieldDesc>& fields, int memoBlockSize) {
  // Everything is validated before any file is touched. Field names are compared in upper case, so
  // "name" and "NAME" count as duplicates.
  if (fields.empty()) throw DbError(DbErrorKind::kBadArgument, "a table needs at least one field");
  if (int(fields.size()) > kMaxFields) throw DbError(DbErrorKind::kBadArgument, "too many fields");
  std::set<std::string> names;
  for (const auto& f : fields) {
    const std::string why = CheckFieldDesc(f);
    if (!why.empty()) throw DbError(DbErrorKind::kBadArgument, why);
    std::string upper = f.name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!names.insert(upper).second) throw DbError(DbErrorKind::kBadArgument, "field " + upper + " twice");
  }
  DbfHeader header = MakeDbfHeader(fields);
  if (header.recordLength > 65500) throw DbError(DbErrorKind::kBadArgument, "records too long");
  std::vector<std::uint8_t> bytes = SerializeDbfHeader(header);
  // The new table is just the header followed by the end mark, with a record count of 0.
  bytes.push_back(kEndOfFile);
  // Written beside the target and renamed, so that a crash never leaves half a table.
  const std::string temp = path + ".new~";
  RemoveFile(temp);
  if (header.HasMemo()) {
    const std::string memoPath = MemoPathFor(path);
    // When the table has memos, an existing table is refused before its memo file is replaced. The
    // check after the temp file is written applies to every table.
    if (FileExists(path)) throw DbError(DbErrorKind::kBadArgument, path + " exists already");
    RemoveFile(memoPath + ".new~");
    MemoFile::CreateEmpty(memoPath + ".new~", memoBlockSize);
    RenameDurably(memoPath + ".new~", memoPath);
  }
  {
    File file = File::Create(temp);
    file.WriteAt(0, bytes.data(), bytes.size());
    file.Sync();
  }
  // Checked again right before the rename, so that a table appearing meanwhile is not overwritten.
  if (FileExists(path)) {
    RemoveFile(temp);
    throw DbError(DbErrorKind::kBadArgument, path + " exists already");
  }
  RenameDurably(temp, path);
}

WorkArea::~WorkArea() {
  try {
    // Destructors must not throw, so Close's DbError is swallowed here.
    Close();
  } catch (const DbError&) {
    // The indexes stay marked as being changed and are rebuilt at the next open.
  }
}

void WorkArea::Close() {
  // Closing twice is harmless: the second call finds the file already closed.
  if (!dbf_.IsOpen()) return;
  std::string error;
  // The index save error is held until locks are released and all files are closed, and only then
  // rethrown. This way a failed save never leaves the work area half open.
  try {
    if (dirtyMarked_) SaveIndexes();
  } catch (const DbError& e) {
    error = e.what();
  }
  UnlockAll();
  indexes_.clear();
  memo_.Close();
  dbf_.Close();
  if (!error.empty()) throw DbError(DbErrorKind::kIo, error);
}

void WorkArea::RecoverInterruptedPack() {
  const std::string memoPath = MemoPathFor(path_);
  // A marker means both packed copies were synced before it was made. Copying them over again is
  // therefore safe even if an earlier attempt stopped partway.
  if (FileExists(PackMarker(path_))) {
    // The packed copies were complete and synced when the marker was written: finish the job.
    if (mode_ != OpenMode::kExclusive) {
      throw DbError(DbErrorKind::kLocked, path_ + ": an interrupted pack must be finished by an exclusive open");
    }
    if (FileExists(PackTemp(memoPath))) {
      File memo = File::Open(memoPath, true);
      CopyOver(PackTemp(memoPath), memo);
    }
    CopyOver(PackTemp(path_), dbf_);
    RemoveFile(PackMarker(path_));
    SyncFolderOf(path_);
  }
  // Leftover temporary files without a marker come from a pack that stopped before its copies were
  // complete, so they are discarded. A read-only open leaves them alone.
  if (mode_ != OpenMode::kReadOnly) {
    RemoveFile(PackTemp(path_));
    RemoveFile(PackTemp(memoPath));
  }
}

void WorkArea::LoadHeader() {
  std::uint8_t first[32];
  const std::uint64_t size = dbf_.Size();
  const auto cutShort = [&] {
    throw DbError(DbErrorKind::kBadFile, FileNameOf(path_) + " is cut short at " + std::to_string(size) + " bytes");
  };
  // The first 32 bytes are read first, because DbfHeaderReadSize derives the header's full length
  // from them. A file shorter than either read is reported with its size.
  if (dbf_.ReadSomeAt(0, first, sizeof first) != sizeof first) cutShort();
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(32, DbfHeaderReadSize(first)));
  if (dbf_.ReadSomeAt(0, bytes.data(), bytes.size()) != bytes.size()) cutShort();
  header_ = ParseDbfHeader(bytes, size, path_);
  // The stored count, a little-endian value at offset 4, is reconciled with the file's real length
  // before any record is read.
  FitCountToFile(GetLe32(bytes.data() + 4), true);
  // Until the first positioning, the current record buffer holds one record of blanks.
  record_.assign(header_.recordLength, ' ');
}

// The header's count against what the file holds. A posted record is never torn (its count is
// written after it is synced), so what lies past the count is an append that a crash stopped
// before its count was written, or another program's doing: whole records there are counted,
// and anything else is kept as it is and never written over.
void WorkArea::FitCountToFile(std::uint32_t counted, bool atOpen) {
  const std::string name = FileNameOf(path_);
  const std::uint64_t size = dbf_.Size();
  const std::uint64_t length = header_.recordLength;
  // The number of whole records that fit in the file. For example, a header of 98 bytes, records
  // of 50 bytes and a file of 599 bytes give (599 - 98) / 50 = 10.
  const std::uint64_t room = (size - header_.headerLength) / length;
  auto isRecord = [&](std::uint32_t recno) {
    std::uint8_t flag = 0;
    dbf_.ReadAt(header_.RecordOffset(recno), &flag, 1);
    return flag == kLiveFlag || flag == kDeletedFlag;
  };
  std::uint32_t count = std::uint32_t(std::min<std::uint64_t>(counted, room));
  // A counted record that is not one was never written: another program raised the count
  // first, or the file was extended with zeros by a power loss. It joins what follows.
  while (count > 0 && !isRecord(count)) --count;
  const std::uint32_t fit = count;
  while (count < room && isRecord(count + 1)) ++count;
  header_.recordCount = count;

  // After the records: nothing, end marks, or zeros that never held data; else something to keep.
  appendBlocked_.clear();
  const std::uint64_t end = header_.headerLength + std::uint64_t(count) * length;
  const std::uint64_t tail = size - end;
  // A tail larger than one scan chunk is never read and is always treated as data to keep. A
  // smaller tail is harmless only when every byte is an end mark or zero.
  bool nothingThere = tail <= kScanChunk;
  if (nothingThere && tail > 0) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(tail));
    dbf_.ReadAt(end, bytes.data(), bytes.size());
    nothingThere = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == kEndOfFile || b == 0; });
  }
  // A non-empty appendBlocked_ makes PutRecordWithMemos refuse appends and Pack refuse to run, so
  // that the unknown bytes are never overwritten.
  if (!nothingThere) {
    appendBlocked_ = tail < length ? name + " ends in the middle of record " + std::to_string(count + 1) + " (" +
                                         std::to_string(tail) + " of its " + std::to_string(length) + " bytes)"
                                   : name + " has " + std::to_string(tail) + " bytes after record " +
                                         std::to_string(count) + " that are not records";
  }
  // A call from SyncWithDisk only updates the count and the append block. Notes are made only at
  // open.
  if (!atOpen) return;
  if (counted > room) {
    notes_.push_back(name + " counts " + std::to_string(counted) + " records but holds " + std::to_string(room));
  }
  // For example, counted 8 and room 10 with slots 7 and 8 unflagged give fit 6, and the note
  // reports 2 never written.
  if (fit < std::min<std::uint64_t>(counted, room)) {
    notes_.push_back(name + ": the last " + std::to_string(std::min<std::uint64_t>(counted, room) - fit) +
                     " of the records it counts were never written");
  }
  if (count > fit) {
    notes_.push_back(name + " counts " + std::to_string(counted) + " records but holds " + std::to_string(count) +
                     ": the " + std::to_string(count - fit) + " after the count were recovered");
    // Written at once, so that other programs see them too and no later write can miss them.
    if (mode_ == OpenMode::kExclusive) {
      // Only the 12-byte head is rewritten, with the new count. A shared open keeps the recovered
      // count in memory only.
      DbfHeader fixed = header_;
      std::uint8_t head[12];
      SerializeHeaderHead(fixed, head);
      // The date of the last change stays: nothing was changed but the count.
      std::uint8_t date[3];
      dbf_.ReadAt(1, date, sizeof date);
      std::copy(date, date + 3, head + 1);
      dbf_.WriteAt(0, head, sizeof head);
      dbf_.Sync();
    }
  }
  if (!appendBlocked_.empty()) notes_.push_back(appendBlocked_ + ": they are kept, and no record can be added");
}

void WorkArea::CheckMemoPointers() {
  std::vector<int> memoFields;
  for (int i = 0; i < int(header_.fields.size()); ++i) {
    if (header_.fields[std::size_t(i)].IsMemo()) memoFields.push_back(i);
  }
  if (memoFields.empty() || !memo_.IsOpen()) return;
  const std::uint64_t size = memo_.Size();
  const std::uint64_t bs = std::uint64_t(memo_.BlockSize());
  std::uint32_t highest = 0;
  std::vector<std::string> outside;
  std::size_t count = 0;
  ForEachRecord([&](std::uint32_t recno, const std::uint8_t* rec) {
    for (int field : memoFields) {
      const std::uint32_t block = MemoBlock(field, rec);
      // A pointer is outside when the 8 bytes starting at its block do not all lie within the memo
      // file. For example, with 64-byte blocks and a file of 6400 bytes, block 100 needs 6408
      // bytes and is outside, while block 99 is not.
      if (block == 0 || std::uint64_t(block) * bs + 8 <= size) continue;
      highest = std::max(highest, block);
      // Only the first three offenders are named. The rest are counted for the "and N more" text.
      if (++count <= 3) {
        outside.push_back("record " + std::to_string(recno) + " (" + header_.fields[std::size_t(field)].name + ")");
      }
    }
  });
  if (count == 0) return;
  // A new memo must not land where a damaged record points: the record would show it as its own.
  memo_.ReserveThrough(highest);
  std::string which;
  for (const auto& text : outside) which += (which.empty() ? "" : ", ") + text;
  if (count > outside.size()) which += " and " + std::to_string(count - outside.size()) + " more";
  notes_.push_back(FileNameOf(memo_.Path()) + " is shorter than its table needs: the memo of " + which +
                   " lies past its end");
}

// Same case rule as MemoPathFor: the index beside "a.dbf" is "a.cdx".
std::string WorkArea::StructuralIndexPath() const {
  const std::string ext = path_.size() >= 4 ? path_.substr(path_.size() - 4) : "";
  const bool lower = !ext.empty() && std::islower(static_cast<unsigned char>(ext.back()));
  return ReplaceExtension(path_, lower ? ".cdx" : ".CDX");
}

void WorkArea::OpenStructuralIndex() {
  const std::string file = StructuralIndexPath();
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) return;
  try {
    LoadIndexFile(file, true);
  } catch (const DbError& e) {
    // Lock conflicts still fail the open. Any other failure leaves the table open without its
    // structural index and adds a note.
    if (e.Kind() == DbErrorKind::kLocked) throw;
    structuralDamaged_ = true;  // the table stays usable; the owner builds its tags anew
    notes_.push_back(std::filesystem::is_directory(file, ignored) ? FileNameOf(file) + " is a folder, not an index"
                                                                  : FileNameOf(file) + " cannot be read: " + e.what());
  }
}

void WorkArea::LoadIndexFile(const std::string& file, bool structural) {
  for (const auto& open : indexes_) {
    // An index file that is already open is not loaded a second time, which makes the call a
    // no-op.
    if (open.path == file) return;
  }
  IndexFile index;
  const TableStamp stamp = [&] {
    TableStamp s = StampOf(dbf_.Fd());
    s.recordCount = header_.recordCount;
    return s;
  }();
  // When Load reports the file as not matching the table's stamp, its entries are rebuilt from the
  // records. Unless the open is read-only, the rebuilt file is written back.
  const bool fresh = index.Load(file, header_, stamp);
  if (!fresh) RebuildEntries(index);
  // The structural file is always kept first. Its tags come in front, so the selected order is
  // shifted to keep the same tag. For example, order 2 becomes 5 when a structural file with 3
  // tags is inserted.
  if (structural) {
    const int shift = int(index.tags.size());
    indexes_.insert(indexes_.begin(), std::move(index));
    if (order_ > 0) order_ += shift;
  } else {
    indexes_.push_back(std::move(index));
  }
  if (!fresh && mode_ != OpenMode::kReadOnly) {
    IndexFile& stored = structural ? indexes_.front() : indexes_.back();
    TableStamp s = StampOf(dbf_.Fd());
    s.recordCount = header_.recordCount;
    stored.Save(s);
  }
}

void WorkArea::RebuildEntries(IndexFile& file) {
  // Only the entries are rebuilt. Tag definitions, keys and conditions stay as loaded.
  for (auto& tag : file.tags) tag.entries.clear();
  ForEachRecord([&](std::uint32_t recno, const std::uint8_t* rec) {
    const EvalContext cx = Context(rec, recno);
    for (auto& tag : file.tags) {
      if (tag.Includes(cx)) tag.entries.insert(IndexEntry{tag.key.Key(cx), recno});
    }
  });
}

void WorkArea::SaveIndexes() {
  // Every index is saved with the same stamp: the table file's stamp plus the current record
  // count.
  TableStamp stamp = StampOf(dbf_.Fd());
  stamp.recordCount = header_.recordCount;
  for (auto& index : indexes_) index.Save(stamp);
  dirtyMarked_ = false;
}

void WorkArea::MarkIndexesDirty() {
  if (dirtyMarked_) return;
  for (auto& index : indexes_) index.MarkDirty();
  dirtyMarked_ = true;
}

void WorkArea::SyncWithDisk() {
  // Only shared opens re-read the disk, since no other program can write an exclusively opened
  // table.
  if (mode_ == OpenMode::kExclusive) return;
  std::uint8_t count[4];
  dbf_.ReadAt(4, count, sizeof count);
  const std::uint32_t before = header_.recordCount;
  FitCountToFile(GetLe32(count), false);
  const bool grew = header_.recordCount != before;
  for (auto& index : indexes_) {
    // An index is reloaded when another program saved a newer generation, or when the record count
    // changed. In both cases it is rebuilt if its stamp no longer matches.
    if (IndexFile::GenerationOnDisk(index.path) == index.generation && !grew) continue;
    IndexFile fresh;
    TableStamp stamp = StampOf(dbf_.Fd());
    stamp.recordCount = header_.recordCount;
    if (!fresh.Load(index.path, header_, stamp)) RebuildEntries(fresh);
    index = std::move(fresh);
  }
  // Reloaded files can have fewer tags. An order beyond the new total falls back to record order.
  if (order_ > TagCount()) order_ = 0;
}

void WorkArea::RequireWritable() const {
  if (!dbf_.IsOpen()) throw DbError(DbErrorKind::kBadArgument, "the work area is not open");
  if (mode_ == OpenMode::kReadOnly) throw DbError(DbErrorKind::kBadArgument, path_ + " is open read-only");
}

void WorkArea::RequireField(int field) const {
  if (field < 0 || field >= int(header_.fields.size())) throw DbError(DbErrorKind::kBadArgument, "no such field");
}

EvalContext WorkArea::Context(const std::uint8_t* record, std::uint32_t recno) const {
  return EvalContext{&header_, record, recno, settings_.exact};
}

bool WorkArea::Visible(std::uint32_t recno, const std::vector<std::uint8_t>& record) const {
  // With the deleted setting on, deleted records are hidden before the filter runs.
  if (settings_.deleted && record[0] == kDeletedFlag) return false;
  if (filter_.Empty()) return true;
  try {
    return filter_.Test(Context(record.data(), recno));
  } catch (const DbError&) {
    return false;  // a filter that cannot judge a damaged record hides it
  }
}

std::uint32_t WorkArea::RecCount() {
  if (!turboRead_) SyncWithDisk();
  return header_.recordCount;
}

bool WorkArea::ReadRecord(std::uint32_t recno, std::vector<std::uint8_t>& out) {
  // Returns false for record numbers outside 1..count and then leaves out untouched.
  if (recno < 1 || recno > header_.recordCount) return false;
  out.resize(header_.recordLength);
  dbf_.ReadAt(header_.RecordOffset(recno), out.data(), out.size());
  return true;
}

void WorkArea::Position(std::uint32_t recno) {
  ReadRecord(recno, record_);
  recno_ = recno;
  bof_ = eof_ = false;
}

// One past the last record with a blank buffer. bof_ is left to the caller.
void WorkArea::PositionEof() {
  recno_ = header_.recordCount + 1;
  eof_ = true;
  record_.assign(header_.recordLength, ' ');
}

const Tag* WorkArea::CurrentTag() const {
  // Orders count through the tags of all index files in turn. For example, with files of 2 and 3
  // tags, order 4 is the second file's second tag. Order 0, or an order past the total, means
  // record order.
  int order = order_;
  for (const auto& index : indexes_) {
    if (order <= int(index.tags.size())) return order > 0 ? &index.tags[std::size_t(order - 1)] : nullptr;
    order -= int(index.tags.size());
  }
  return nullptr;
}

std::pair<IndexFile*, Tag*> WorkArea::TagAt(int order) {
  for (auto& index : indexes_) {
    if (order >= 1 && order <= int(index.tags.size())) return {&index, &index.tags[std::size_t(order - 1)]};
    order -= int(index.tags.size());
  }
  return {nullptr, nullptr};
}

std::uint32_t WorkArea::Edge(bool top) {
  std::vector<std::uint8_t> rec;
  if (const Tag* tag = CurrentTag()) {
    // In a descending tag, the top is the last entry, so the direction flips.
    const bool forward = top != tag->descending;
    auto visit = [&](auto begin, auto end) -> std::uint32_t {
      for (auto it = begin; it != end; ++it) {
        // Entries whose record cannot be read or is not visible are skipped, so the edge is the
        // first visible record in that direction, or 0.
        if (ReadRecord(it->recno, rec) && Visible(it->recno, rec)) return it->recno;
      }
      return 0;
    };
    return forward ? visit(tag->entries.begin(), tag->entries.end())
                   : visit(tag->entries.rbegin(), tag->entries.rend());
  }
  const std::uint32_t count = header_.recordCount;
  for (std::uint32_t i = 0; i < count; ++i) {
    // In record order, the scan runs from record 1 upward for the top, or from the count downward
    // for the bottom.
    const std::uint32_t r = top ? i + 1 : count - i;
    if (ReadRecord(r, rec) && Visible(r, rec)) return r;
  }
  return 0;
}

// The next visible record from the current one in the current order, 0 when there is none.
std::uint32_t WorkArea::Step(int direction) {
  std::vector<std::uint8_t> rec;
  if (const Tag* tag = CurrentTag()) {
    const bool forward = (direction > 0) != tag->descending;
    std::string key;
    // If the key cannot be computed for the current record, the search starts from the empty key
    // instead.
    try {
      key = tag->key.Key(Context(record_.data(), recno_));
    } catch (const DbError&) {
    }
    // Entries are ordered by key, then by record number. The current record's own entry is found
    // exactly, or the search lands where it would be.
    auto it = tag->entries.lower_bound(IndexEntry{key, recno_});
    if (forward) {
      // The current record's entry is skipped when moving forward. Moving backward needs no skip,
      // because the step before lower_bound is already the previous entry.
      if (it != tag->entries.end() && it->recno == recno_ && it->key == key) ++it;
      for (; it != tag->entries.end(); ++it) {
        if (ReadRecord(it->recno, rec) && Visible(it->recno, rec)) return it->recno;
      }
    } else {
      while (it != tag->entries.begin()) {
        --it;
        if (ReadRecord(it->recno, rec) && Visible(it->recno, rec)) return it->recno;
      }
    }
    return 0;
  }
  if (direction > 0) {
    for (std::uint32_t r = recno_ + 1; r <= header_.recordCount; ++r) {
      if (ReadRecord(r, rec) && Visible(r, rec)) return r;
    }
  } else {
    // Starting from at most count + 1, a backward step from the end-of-file position lands on the
    // last record first.
    for (std::uint32_t r = std::min(recno_, header_.recordCount + 1); r > 1;) {
      --r;
      if (ReadRecord(r, rec) && Visible(r, rec)) return r;
    }
  }
  return 0;
}

void WorkArea::GoEdge(bool top) {
  if (!turboRead_) SyncWithDisk();
  const std::uint32_t r = Edge(top);
  if (r == 0) {
    PositionEof();
    // When the order holds no visible record, both bof and eof are set.
    bof_ = true;  // nothing visible: both ends at once
  } else {
    Position(r);
  }
}

void WorkArea::GoTop() { GoEdge(true); }
void WorkArea::GoBottom() { GoEdge(false); }

void WorkArea::Go(std::uint32_t recno) {
  if (!turboRead_) SyncWithDisk();
  if (recno >= 1 && recno <= header_.recordCount) {
    Position(recno);
  } else {
    PositionEof();
    // A record number out of range gives end of file with bof cleared, as Skip does past the last
    // record.
    bof_ = false;
  }
}

void WorkArea::RestoreCursor(const Cursor& cursor) {
  // A saved cursor whose record no longer exists is restored as end of file, while its bof flag is
  // kept as saved.
  if (cursor.eof || cursor.recno < 1 || cursor.recno > header_.recordCount) {
    PositionEof();
  } else {
    Position(cursor.recno);
    eof_ = false;
  }
  bof_ = cursor.bof;
}

void WorkArea::Refresh() {
  if (!turboRead_) SyncWithDisk();
  // Re-reads the current record from disk. At end of file only the sync happens.
  if (!eof_ && recno_ >= 1 && recno_ <= header_.recordCount) ReadRecord(recno_, record_);
}

void WorkArea::Skip(long count) {
  if (!turboRead_) SyncWithDisk();
  // Skip(0) only refreshes the current record.
  if (count == 0) {
    Refresh();
    return;
  }
  const int direction = count > 0 ? 1 : -1;
  long steps = count > 0 ? count : -count;
  // Forward from end of file does nothing. Backward from end of file lands on the last visible
  // record, which uses up one step. If there is none, bof is set.
  if (eof_) {
    if (direction > 0) return;
    const std::uint32_t last = Edge(false);
    if (last == 0) {
      bof_ = true;
      return;
    }
    Position(last);
    --steps;
  }
  for (; steps > 0; --steps) {
    const std::uint32_t next = Step(direction);
    // Running off the end stops at end of file with bof cleared. Running off the start keeps the
    // first record and sets bof.
    if (next == 0) {
      if (direction > 0) {
        PositionEof();
        bof_ = false;
      } else {
        bof_ = true;
      }
      return;
    }
    Position(next);
  }
}

std::string WorkArea::GetString(int field) const {
  RequireField(field);
  const FieldDesc& f = header_.fields[std::size_t(field)];
  // The raw field bytes, padded and untrimmed, are read from the current record buffer.
  return std::string(reinterpret_cast<const char*>(record_.data() + f.offset), std::size_t(f.width));
}

std::string WorkArea::GetTrimString(int field) const {
  std::string s = GetString(field);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

bool WorkArea::GetLogical(int field) const {
  RequireField(field);
  return std::get<bool>(FieldValue(header_.fields[std::size_t(field)], record_.data()));
}

int WorkArea::GetDate(int field) const {
  RequireField(field);
  return DaysFromDtos(GetString(field));
}

std::uint32_t WorkArea::MemoBlock(int field, const std::uint8_t* record) const {
  RequireField(field);
  const FieldDesc& f = header_.fields[std::size_t(field)];
  if (!f.IsMemo()) throw DbError(DbErrorKind::kBadArgument, f.name + " is not a memo field");
  const std::uint8_t* p = record + f.offset;
  // A 4-byte memo field holds a little-endian binary pointer. Wider fields hold digits: only '0'
  // to '9' count and any other bytes are skipped, with the value capped at UINT32_MAX. For
  // example, "        42" gives block 42.
  if (f.width == 4) return GetLe32(p);  // the binary pointer of newer FoxPro tables
  std::uint64_t block = 0;
  for (int i = 0; i < f.width; ++i) {
    if (p[i] >= '0' && p[i] <= '9') block = std::min<std::uint64_t>(block * 10 + (p[i] - '0'), UINT32_MAX);
  }
  return std::uint32_t(block);
}

void WorkArea::SetMemoPointer(std::vector<std::uint8_t>& record, int field, std::uint32_t block) const {
  const FieldDesc& f = header_.fields[std::size_t(field)];
  std::uint8_t* p = record.data() + f.offset;
  if (f.width == 4) {
    PutLe32(p, block);
    return;
  }
  // A text pointer is right-aligned with blank padding. For example, block 42 in a width of 10
  // gives eight blanks and then "42". Block 0 leaves the field all blanks.
  std::fill(p, p + f.width, ' ');
  if (block == 0) return;
  const std::string digits = std::to_string(block);
  if (int(digits.size()) > f.width) throw DbError(DbErrorKind::kIo, path_ + ": memo pointer too large for its field");
  std::copy(digits.begin(), digits.end(), p + (f.width - int(digits.size())));
}

std::string WorkArea::MemoOf(int field, const std::vector<std::uint8_t>& record) {
  const std::uint32_t block = MemoBlock(field, record.data());
  // A zero pointer means no memo and gives an empty string, even when the memo file is missing.
  if (block == 0) return {};
  if (!memo_.IsOpen()) ThrowBadFile(path_, "the memo file is missing");
  return memo_.Read(block);
}

std::string WorkArea::GetMemo(int field) { return eof_ ? std::string() : MemoOf(field, record_); }

bool WorkArea::BlobToFile(int field, const std::string& filePath) {
  const std::string data = GetMemo(field);
  // An empty memo writes no file and returns false.
  if (data.empty()) return false;
  // Written beside the target and then renamed, so the target is never left half written.
  const std::string temp = filePath + ".tmp~";
  RemoveFile(temp);
  {
    File file = File::Create(temp);
    file.WriteAt(0, data.data(), data.size());
  }
  RenameDurably(temp, filePath);
  return true;
}

void WorkArea::UpdateIndexes(std::uint32_t recno, const std::vector<std::uint8_t>* before,
                             const std::vector<std::uint8_t>* after) {
  for (auto& index : indexes_) {
    for (auto& tag : index.tags) {
      // The old key is removed and the new one inserted, each only where the tag's condition
      // holds. A record can therefore drop out of, or enter, a conditional tag.
      if (before) {
        const EvalContext cx = Context(before->data(), recno);
        if (tag.Includes(cx)) tag.entries.erase(IndexEntry{tag.key.Key(cx), recno});
      }
      if (after) {
        const EvalContext cx = Context(after->data(), recno);
        if (tag.Includes(cx)) tag.entries.insert(IndexEntry{tag.key.Key(cx), recno});
      }
    }
  }
}

void WorkArea::WriteRecordAt(std::uint32_t recno, const std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> before;
  // The before image is read from disk, not from record_, so the index entry removed is the one
  // built from the stored record.
  ReadRecord(recno, before);
  dbf_.WriteAt(header_.RecordOffset(recno), record.data(), record.size());
  dbf_.Sync();
  UpdateIndexes(recno, &before, &record);
}

void WorkArea::AppendAt(const std::vector<std::uint8_t>& record) {
  const std::uint32_t recno = header_.recordCount + 1;
  std::vector<std::uint8_t> bytes(record);
  bytes.push_back(kEndOfFile);
  // The record and a fresh end mark are written and synced before the header. The count therefore
  // never covers a record that is not on disk, which is the rule FitCountToFile relies on.
  dbf_.WriteAt(header_.RecordOffset(recno), bytes.data(), bytes.size());
  dbf_.Sync();
  DbfHeader next = header_;
  next.recordCount = recno;
  // The header's change date is set to today only on append. Record rewrites do not touch the
  // header.
  const Ymd today = Today();
  next.year = today.year;
  next.month = today.month;
  next.day = today.day;
  std::uint8_t head[12];
  SerializeHeaderHead(next, head);
  dbf_.WriteAt(0, head, sizeof head);
  dbf_.Sync();
  header_ = std::move(next);
  UpdateIndexes(recno, nullptr, &record);
  // After an append, the cursor is on the new record.
  Position(recno);
}

void WorkArea::PutRecord(const std::vector<std::uint8_t>& record) { PutRecordWithMemos(record, {}, false); }

void WorkArea::AppendBlank() { AppendRecord(std::vector<std::uint8_t>(header_.recordLength, ' ')); }

void WorkArea::AppendRecord(const std::vector<std::uint8_t>& record) { PutRecordWithMemos(record, {}, true); }

void WorkArea::PutRecordWithMemos(std::vector<std::uint8_t> record,
                                  const std::vector<std::pair<int, std::string>>& memos, bool append) {
  if (record.size() != header_.recordLength) throw DbError(DbErrorKind::kBadArgument, "record of the wrong length");
  // Any flag byte other than deleted is normalised to live.
  if (record[0] != kDeletedFlag) record[0] = kLiveFlag;
  // The scope is opened before the current record is checked, because in shared mode SyncWithDisk
  // may change the count.
  WriteScope scope(*this);
  if (!append && (eof_ || recno_ < 1 || recno_ > header_.recordCount)) {
    throw DbError(DbErrorKind::kNoRecord, "no current record");
  }
  if (append && !appendBlocked_.empty()) {
    throw DbError(DbErrorKind::kBadFile, appendBlocked_ + ": no record can be added over what is there");
  }
  for (const auto& [field, data] : memos) {
    RequireField(field);
    if (!data.empty() && !memo_.IsOpen()) ThrowBadFile(path_, "the memo file is missing");
    // Each non-empty memo is appended to the memo file and its block written into the record. An
    // empty memo sets the pointer to 0. The record itself is written only afterwards.
    SetMemoPointer(record, field, data.empty() ? 0 : memo_.Append(data));
  }
  // In shared mode the record is locked for the write, unless the caller already holds its lock. A
  // lock taken here is released on both the success and the failure path.
  const bool ownLock = !append && mode_ == OpenMode::kShared && !locks_.count(recno_);
  if (ownLock && !Rlock(recno_)) throw DbError(DbErrorKind::kLocked, "the record is locked by another program");
  try {
    if (append) {
      AppendAt(record);
    } else {
      WriteRecordAt(recno_, record);
      // record_ is updated only after the write succeeded.
      record_ = record;
    }
  } catch (...) {
    if (ownLock) Unlock(recno_);
    throw;
  }
  if (ownLock) Unlock(recno_);
}

void WorkArea::Replace(int field, std::string_view text) {
  RequireField(field);
  const FieldDesc& f = header_.fields[std::size_t(field)];
  if (f.IsMemo()) {
    ReplaceMemo(field, text);
    return;
  }
  std::vector<std::uint8_t> record = record_;
  // The field is blanked and then overwritten, with the text cut to the field width. For width 5,
  // "AB" becomes "AB   " and "ABCDEFG" becomes "ABCDE".
  std::fill(record.begin() + f.offset, record.begin() + f.offset + f.width, ' ');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), std::size_t(f.width)), record.begin() + f.offset);
  PutRecord(record);
}

void WorkArea::ReplaceMemo(int field, std::string_view data) {
  PutRecordWithMemos(record_, {{field, std::string(data)}}, false);
}

void WorkArea::ReplaceMemoFromFile(int field, const std::string& filePath) {
  File file = File::Open(filePath, false);
  // The whole file is read into memory and then stored as one memo.
  std::string data(std::size_t(file.Size()), '\0');
  file.ReadAt(0, data.data(), data.size());
  ReplaceMemo(field, data);
}

void WorkArea::Delete() {
  std::vector<std::uint8_t> record = record_;
  // Deleting only sets the flag and the record stays in the file. PutRecordWithMemos keeps the
  // deleted flag. Only Pack removes the record.
  record[0] = kDeletedFlag;
  PutRecord(record);
}

void WorkArea::Recall() {
  std::vector<std::uint8_t> record = record_;
  record[0] = kLiveFlag;
  PutRecord(record);
}

void WorkArea::ForEachRecord(const std::function<void(std::uint32_t, const std::uint8_t*)>& visit) {
  const std::size_t length = header_.recordLength;
  // At least one record per chunk. For example, records of 100 bytes give 262144 / 100 = 2621
  // records per read.
  const std::uint32_t perChunk = std::uint32_t(std::max<std::size_t>(1, kScanChunk / length));
  std::vector<std::uint8_t> chunk;
  for (std::uint32_t first = 1; first <= header_.recordCount; first += perChunk) {
    const std::uint32_t n = std::min(perChunk, header_.recordCount - first + 1);
    chunk.resize(std::size_t(n) * length);
    dbf_.ReadAt(header_.RecordOffset(first), chunk.data(), chunk.size());
    // The records are read straight from disk in batches. record_ and the cursor are not changed.
    for (std::uint32_t i = 0; i < n; ++i) visit(first + i, chunk.data() + std::size_t(i) * length);
  }
}

void WorkArea::Pack() {
  RequireWritable();
  if (mode_ != OpenMode::kExclusive)
    throw DbError(DbErrorKind::kLocked, path_ + ": packing needs the table opened exclusively");
  // Packing writes the counted records anew and would leave behind what lies after them.
  if (!appendBlocked_.empty()) throw DbError(DbErrorKind::kBadFile, appendBlocked_ + ": the table cannot be packed");
  const std::string memoPath = MemoPathFor(path_);
  const bool withMemo = memo_.IsOpen();
  RemoveFile(PackTemp(path_));
  RemoveFile(PackTemp(memoPath));
  DbfHeader packed = header_;
  packed.recordCount = 0;
  {
    File out = File::Create(PackTemp(path_));
    MemoFile memoOut;
    if (withMemo) {
      MemoFile::CreateEmpty(PackTemp(memoPath), memo_.BlockSize());
      memoOut.Open(PackTemp(memoPath), true);
    }
    std::vector<std::uint8_t> buffer;
    std::uint64_t offset = packed.headerLength;
    std::vector<std::uint8_t> rec(header_.recordLength);
    ForEachRecord([&](std::uint32_t, const std::uint8_t* data) {
      // Deleted records are dropped, so surviving records get new numbers in their old order.
      if (data[0] == kDeletedFlag) return;
      rec.assign(data, data + header_.recordLength);
      for (int field = 0; field < int(header_.fields.size()); ++field) {
        if (!header_.fields[std::size_t(field)].IsMemo() || !withMemo) continue;
        // Copied with its own type: a picture or binary memo must not come back as text.
        std::uint32_t type = MemoFile::kTypeText;
        const std::uint32_t block = MemoBlock(field, rec.data());
        const std::string memo = block == 0 ? std::string() : memo_.Read(block, &type);
        // Each surviving memo is rewritten into the new memo file and the record's pointer is
        // replaced by its new block.
        SetMemoPointer(rec, field, memoOut.Append(memo, type, false));
      }
      buffer.insert(buffer.end(), rec.begin(), rec.end());
      ++packed.recordCount;
      // The output is flushed whenever the buffer reaches a chunk, so memory stays bounded.
      if (buffer.size() >= kScanChunk) {
        out.WriteAt(offset, buffer.data(), buffer.size());
        offset += buffer.size();
        buffer.clear();
      }
    });
    buffer.push_back(kEndOfFile);
    out.WriteAt(offset, buffer.data(), buffer.size());
    // The header with the final count is written last, over the space left before the first
    // record.
    const std::vector<std::uint8_t> head = SerializeDbfHeader(packed);
    out.WriteAt(0, head.data(), head.size());
    out.Sync();
    if (withMemo) memoOut.Sync();
  }
  // The indexes are marked before the originals change, so that a crash leaves them marked as
  // being changed.
  MarkIndexesDirty();
  // From the marker on, an interrupted pack is finished by the next open.
  File::Create(PackMarker(path_)).Sync();
  // The folder is synced so the marker's creation is durable before any original is overwritten.
  SyncFolderOf(path_);
  if (withMemo) {
    File memoFile = File::Open(memoPath, true);
    CopyOver(PackTemp(memoPath), memoFile);
  }
  // The copies go over the open originals in place, so this open's file locks are kept. The memo
  // file comes first, then the table.
  CopyOver(PackTemp(path_), dbf_);
  RemoveFile(PackMarker(path_));
  SyncFolderOf(path_);
  RemoveFile(PackTemp(path_));
  RemoveFile(PackTemp(memoPath));
  if (withMemo) memo_.Open(memoPath, true);
  LoadHeader();
  // Record numbers have changed, so every held lock is dropped and all index entries are rebuilt
  // from the packed records.
  locks_.clear();
  for (auto& index : indexes_) RebuildEntries(index);
  SaveIndexes();
  GoTop();
}

void WorkArea::Commit() {
  RequireWritable();
  dbf_.Sync();
  if (dirtyMarked_) SaveIndexes();
}

int WorkArea::TagCount() const {
  int count = 0;
  for (const auto& index : indexes_) count += int(index.tags.size());
  return count;
}

// Returns the global 1-based order of the first tag with that name across files in order, or 0
// when none matches.
int WorkArea::TagArea(const std::string& tag) const {
  int base = 0;
  for (const auto& index : indexes_) {
    const int found = index.FindTag(tag);
    if (found >= 0) return base + found + 1;
    base += int(index.tags.size());
  }
  return 0;
}

std::string WorkArea::TagName(int order) const {
  for (const auto& index : indexes_) {
    if (order >= 1 && order <= int(index.tags.size())) return index.tags[std::size_t(order - 1)].name;
    order -= int(index.tags.size());
  }
  return {};
}

int WorkArea::SetOrder(int order) {
  const int previous = order_;
  // An order outside 0..TagCount is ignored. The previous order is returned either way.
  if (order >= 0 && order <= TagCount()) order_ = order;
  return previous;
}

int WorkArea::IndexTag(const std::string& file, const std::string& tagName, const std::string& key,
                       const std::string& condition, bool descending) {
  RequireWritable();
  std::string name = tagName;
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The tag name is upper-cased first and must have 1 to 10 characters.
  if (name.empty() || name.size() > 10) throw DbError(DbErrorKind::kBadArgument, "tag names have 1 to 10 characters");
  Tag tag;
  tag.name = name;
  tag.keyText = key;
  tag.conditionText = condition;
  tag.descending = descending;
  // Both expressions are compiled before the write lock is taken, so a bad key or condition fails
  // without touching the files.
  tag.key = Expression::Compile(key, header_);
  if (tag.key.Empty()) throw DbError(DbErrorKind::kBadArgument, "a tag needs a key");
  tag.condition = Expression::Compile(condition, header_);
  const std::string path = file.empty() ? StructuralIndexPath() : file;
  // Locked against other programs sharing the table, and the open indexes marked as being
  // changed, as for any change of the table.
  WriteScope scope(*this);
  // Building a tag in the structural file clears the damaged flag that OpenStructuralIndex may
  // have set.
  if (path == StructuralIndexPath()) structuralDamaged_ = false;

  auto it = std::find_if(indexes_.begin(), indexes_.end(), [&](const IndexFile& f) { return f.path == path; });
  if (it == indexes_.end()) {
    IndexFile created;
    created.path = path;
    // A file of that name that is not open here (missing, damaged or foreign) is replaced.
    if (path == StructuralIndexPath()) {
      indexes_.insert(indexes_.begin(), std::move(created));
      it = indexes_.begin();
    } else {
      indexes_.push_back(std::move(created));
      it = indexes_.end() - 1;
    }
  }
  IndexFile& index = *it;
  const int existing = index.FindTag(name);
  // A tag of the same name in that file is replaced, and its entries are built afresh from the
  // records.
  if (existing >= 0) {
    index.tags[std::size_t(existing)] = std::move(tag);
  } else {
    index.tags.push_back(std::move(tag));
  }
  Tag& built = index.tags[std::size_t(existing >= 0 ? existing : int(index.tags.size()) - 1)];
  ForEachRecord([&](std::uint32_t recno, const std::uint8_t* rec) {
    const EvalContext cx = Context(rec, recno);
    if (built.Includes(cx)) built.entries.insert(IndexEntry{built.key.Key(cx), recno});
  });
  TableStamp stamp = StampOf(dbf_.Fd());
  stamp.recordCount = header_.recordCount;
  // Only the file holding the new tag is saved here, and then it is marked again. WriteScope saves
  // all files when its shared write lock ends, and in exclusive mode Close or Commit does.
  index.Save(stamp);
  index.MarkDirty();  // the other indexes of this session are not written back yet either
  // The new tag becomes the current order, looked up by name since the structural file may have
  // been inserted in front.
  order_ = TagArea(name);
  return order_;
}

int WorkArea::IndexOpen(const std::string& file) {
  if (!dbf_.IsOpen()) throw DbError(DbErrorKind::kBadArgument, "the work area is not open");
  if (!FileExists(file)) throw DbError(DbErrorKind::kNoSuchFile, file + " not found");
  const int before = TagCount();
  LoadIndexFile(file, false);
  // If this session already has unsaved changes, the newly loaded file is marked too.
  if (dirtyMarked_ && mode_ != OpenMode::kReadOnly) indexes_.back().MarkDirty();
  const int first = before + 1;
  // The file's first tag becomes the current order only when the table was in record order.
  if (TagCount() >= first && order_ == 0) order_ = first;
  // Returns 0 when the file adds no tags, which includes a file that was already open.
  return TagCount() >= first ? first : 0;
}

void WorkArea::CloseIndexes() {
  if (dirtyMarked_) SaveIndexes();
  indexes_.clear();
  order_ = 0;
}

void WorkArea::Reindex() {
  RequireWritable();
  for (auto& index : indexes_) RebuildEntries(index);
  SaveIndexes();
}

std::uint32_t WorkArea::Query(const std::string& condition) {
  // The filter is kept for later moves through Visible, and the call returns how many records pass
  // it.
  filter_ = Expression::Compile(condition, header_);
  return QueryRecCount();
}

std::uint32_t WorkArea::QueryRecCount() {
  if (!turboRead_) SyncWithDisk();
  std::uint32_t count = 0;
  std::vector<std::uint8_t> rec(header_.recordLength);
  ForEachRecord([&](std::uint32_t recno, const std::uint8_t* data) {
    rec.assign(data, data + header_.recordLength);
    if (Visible(recno, rec)) ++count;
  });
  return count;
}

bool WorkArea::Rlock(std::uint32_t recno) {
  // Locks are counted once per record, so a repeated Rlock is a no-op.
  if (locks_.count(recno)) return true;
  // In exclusive mode no other program can write, so the lock is only recorded.
  if (mode_ == OpenMode::kExclusive) {
    locks_.insert(recno);
    return true;
  }
  // Waits up to the configured timeout and returns false when the byte stays locked.
  if (!dbf_.LockByte(kRecordLockBase + recno, settings_.lockTimeoutSeconds * 1000)) return false;
  locks_.insert(recno);
  return true;
}

void WorkArea::Unlock(std::uint32_t recno) {
  // Unlocking a record that is not held does nothing.
  if (!locks_.erase(recno)) return;
  if (mode_ != OpenMode::kExclusive && dbf_.IsOpen()) dbf_.UnlockByte(kRecordLockBase + recno);
}

void WorkArea::UnlockAll() {
  while (!locks_.empty()) Unlock(*locks_.begin());
}

}  // namespace quillon::db
