/*
 * Turns a block, its token and a datanode into a pair of open local readers, or tells the caller
 * to read remotely. fetchOrCreate picks the route from the settings. The descriptor route reuses a
 * cached holder or else resolves the socket path, sends a request, receives the descriptors and
 * wraps them in readers. The legacy route obtains two paths, checks them and opens them.
 * Destroying a descriptor handle closes the loop, since release puts its holder back for a later
 * fetch. Both caches are shared by the builders of the process and take their size limit from
 * whichever builder last obtained something new.
 */
#include "hdfs/short_circuit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "common/logging.h"
#include "datatransfer.pb.h"
#include "hadoop/data_transfer.h"
#include "hadoop/pb_helper_client.h"
#include "hadoop/peer_stream.h"
#include "hdfs/details/combine_hasher.h"
#include "hdfs/details/domain_socket_check.h"

namespace hh = hadoop::hdfs;

namespace {

const char kBuilder[] = "YhdfsReadShortCircuitInfoBuilder";

// A function-local static is built on first use, so the mutex exists even if another file's static
// initializer sets a factory.
std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}

// Holds an empty function until setDatanodeFactory stores one; getBlockLocalPathInfo takes empty
// to mean DatanodeImpl.
YhdfsReadShortCircuitInfoBuilder::DatanodeFactory& Factory() {
  static YhdfsReadShortCircuitInfoBuilder::DatanodeFactory f;  // guarded by FactoryMutex()
  return f;
}

// Closes the exchange's socket on every way out.
struct SocketCloser {
  YfsSocketPtr socket;
  ~SocketCloser() {
    if (socket != nullptr && !socket->isClosed()) socket->close();
  }
};

// An empty string fails, because all_of alone would accept it.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// lstat looks at the last path component itself, so a symbolic link in the replica's place is
// reported as a link and fails, as does a path that cannot be examined.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why a datanode's answer must not be opened for block; empty when it may.
// The paths come from a peer that nothing authenticates, so they must name
// this block's replica files and nothing else.
std::string CheckLocalPaths(const YfsExtendedBlock& block, const YfsBlockLocalPathInfo& paths) {
  // Compares block id and pool id only; a different generation stamp does not make the answer
  // count as another block.
  const YfsExtendedBlockPtr& answered = paths.getBlock();
  if (answered == nullptr || answered->getBlockId() != block.getBlockId() ||
      !YdoStrUtil::equals(answered->getPoolId(), block.getPoolId())) {
    return "the datanode answered for another block " +
           (answered ? answered->toString() : std::string("<null>"));
  }
  const std::string id = "blk_" + std::to_string(block.getBlockId());
  // Both paths pass the null, empty and leading-slash tests here, which the dereferences further
  // down and in fetchLegacy rely on.
  const YdoStringPtr* both[] = {&paths.getBlockPath(), &paths.getMetaPath()};
  for (const YdoStringPtr* p : both) {
    if (*p == nullptr || (*p)->empty() || (**p)[0] != '/') return "a replica path is not absolute";
    const std::string& path = **p;
    // Walks the components between slashes, starting after the leading one. For "/a/../b" it
    // compares "a" at 1, then ".." at 3, and refuses. Only a whole component counts, so "..x"
    // passes. With a trailing slash, start equals the size and the last component compared is
    // empty, which compare allows.
    for (size_t start = 1; start <= path.size();) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (path.compare(start, end - start, "..") == 0)
        return "the replica path " + path + " has a \"..\" component";
      start = end + 1;
    }
  }
  const std::string& data = *paths.getBlockPath();
  const std::string& meta = *paths.getMetaPath();
  // The leading slash was checked above, so rfind finds one. A path ending in a slash gives an
  // empty name, which fails the comparison below.
  const std::string dataName = data.substr(data.rfind('/') + 1);
  const std::string metaName = meta.substr(meta.rfind('/') + 1);
  const std::string metaPrefix = id + "_";
  const std::string metaSuffix = ".meta";
  // Accepts the block's name, an underscore, digits and ".meta". For block 42 the prefix "blk_42_"
  // has 7 characters and the suffix 5, so "blk_42_1001.meta" with 16 leaves the 4 digits "1001".
  // The size test comes first: it keeps prefix and suffix from overlapping and the subtraction
  // from wrapping, and it refuses "blk_42_.meta", whose 12 characters leave no digits.
  const bool metaOk =
      metaName.size() > metaPrefix.size() + metaSuffix.size() &&
      metaName.compare(0, metaPrefix.size(), metaPrefix) == 0 &&
      metaName.compare(metaName.size() - metaSuffix.size(), metaSuffix.size(), metaSuffix) == 0 &&
      AllDigits(metaName.substr(metaPrefix.size(),
                                metaName.size() - metaPrefix.size() - metaSuffix.size()));
  if (dataName != id || !metaOk)
    return "the replica files " + data + " and " + meta + " are not named for " + id;
  return std::string();
}

}  // namespace

// ---- key, holder and handle ----

YhdfsYhdfsReadShortCircuitInfoKey::YhdfsYhdfsReadShortCircuitInfoKey(uint32_t port, int64_t blockId,
                                                                     YdoStringPtr poolId)
    : _port(port), _blockId(blockId), _poolId(std::move(poolId)) {}

bool YhdfsYhdfsReadShortCircuitInfoKey::operator==(
    const YhdfsYhdfsReadShortCircuitInfoKey& o) const {
  return _port == o._port && _blockId == o._blockId && YdoStrUtil::equals(_poolId, o._poolId);
}

// Covers the same three fields as operator==, as the cache lookup requires. The pool id is hashed
// by its text, not its pointer, so keys built from separate strings still meet; a null one hashes
// like an empty one.
size_t YhdfsYhdfsReadShortCircuitInfoKey::hash_value() const {
  return YfsCombineHasher()
      .add(std::hash<uint32_t>()(_port))
      .add(std::hash<int64_t>()(_blockId))
      .add(std::hash<std::string>()(_poolId ? *_poolId : std::string()))
      .value();
}

// Relies on -1 meaning "not set", so a holder that never received its descriptors closes nothing.
YhdfsReadShortCircuitFDHolder::~YhdfsReadShortCircuitFDHolder() {
  if (_metaFd != -1) ::close(_metaFd);
  if (_dataFd != -1) ::close(_dataFd);
}

// Keeps the key's parts rather than the key; getKey puts them together again when release needs
// the cache key.
YhdfsReadShortCircuitInfo::YhdfsReadShortCircuitInfo(const YhdfsYhdfsReadShortCircuitInfoKey& key,
                                                     bool legacy)
    : _legacy(legacy), _blockId(key.getBlockId()), _poolId(key.getPoolId()), _port(key.getPort()) {}

// The readers go first: once release has put the holder in the cache, another thread may take it,
// and this handle must no longer have readers on those descriptors. If release does not cache the
// holder, it is closed when the last reference to it goes.
YhdfsReadShortCircuitInfo::~YhdfsReadShortCircuitInfo() {
  _dataFile.reset();
  _metaFile.reset();
  YhdfsReadShortCircuitInfoBuilder::release(*this);
}

YhdfsYhdfsReadShortCircuitInfoKey YhdfsReadShortCircuitInfo::getKey() const {
  return YhdfsYhdfsReadShortCircuitInfoKey(_port, _blockId, _poolId);
}

std::string YhdfsReadShortCircuitInfo::formatBlockInfo() const {
  return YfsExtendedBlock(_poolId, _blockId).toString();
}

// ---- builder ----

YhdfsReadShortCircuitInfoBuilder::YhdfsReadShortCircuitInfoBuilder(
    const YfsDatanodeInfoPtr& datanode, const YhdfsRpcAuthPtr& auth,
    const YhdfsSessionConfigPtr& config)
    : _datanode(datanode), _auth(auth), _config(config) {}

YhdfsReadShortCircuitInfoBuilder::FdCache&
YhdfsReadShortCircuitInfoBuilder::ReadShortCircuitFDCache() {
  // Never destroyed: handles may still be released while the process exits.
  static auto* cache = new FdCache();
  return *cache;
}

// Allocated once and never destroyed, like the descriptor cache.
YhdfsReadShortCircuitInfoBuilder::PathCache&
YhdfsReadShortCircuitInfoBuilder::BlockLocalPathInfoCache() {
  static auto* cache = new PathCache();
  return *cache;
}

// Affects later RPCs only; a call that has already copied the previous factory goes on with it.
void YhdfsReadShortCircuitInfoBuilder::setDatanodeFactory(DatanodeFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

// The data-transfer port identifies the datanode in both modes, even though the legacy RPC itself
// goes to the IPC port.
YhdfsYhdfsReadShortCircuitInfoKey YhdfsReadShortCircuitInfoBuilder::keyOf(
    const YfsExtendedBlock& block) const {
  return YhdfsYhdfsReadShortCircuitInfoKey(static_cast<uint32_t>(_datanode->getXferPort()),
                                           block.getBlockId(), block.getPoolId());
}

std::string YhdfsReadShortCircuitInfoBuilder::xferAddr() const {
  return YdoStrUtil::toPrint(_datanode->getXferAddr());
}

std::shared_ptr<YhdfsFileWrapper> YhdfsReadShortCircuitInfoBuilder::newFileWrapper() const {
  if (_config->doUseMappedFile()) return std::make_shared<YhdfsMappedFileWrapper>();
  return std::make_shared<YhdfsCFileWrapper>();
}

// Clears info first, so a caller that finds it null after any outcome knows to read remotely. A
// second reader of the same block, while the first still has the holder, misses the cache and runs
// an exchange of its own.
YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::fetchOrCreate(const YfsExtendedBlockPtr& block,
                                                             const YfsTokenPtr& token,
                                                             YhdfsReadShortCircuitInfoPtr& info) {
  info.reset();
  const YhdfsYhdfsReadShortCircuitInfoKey key = keyOf(*block);
  if (_config->isLegacyLocalBlockReader()) return fetchLegacy(block, token, info);

  // Taken out of the cache: one handle at a time uses a holder.
  YhdfsReadShortCircuitFDHolderPtr holder;
  if (ReadShortCircuitFDCache().findAndErase(key, &holder)) {
    VLOG(99) << "Get file descriptors from cache for block " << block->toString() << ", cache size "
             << ReadShortCircuitFDCache().size();
    // A cached pair that no longer opens is not an error for the caller: dropping the holder lets
    // its descriptors close, and a fresh exchange follows.
    if (createYhdfsReadShortCircuitInfo(key, holder, info)->isOk()) return YfsStatus::OK();
    info.reset();
    holder.reset();
  }
  YfsStatusPtr st = createYhdfsReadShortCircuitInfo(block, token, info);
  if (st->isOk()) {
    // The clamp comes before the cast because a negative setting would otherwise turn into a huge
    // unsigned limit; -1 becomes 0 here.
    ReadShortCircuitFDCache().setMaxSize(
        static_cast<uint64_t>(std::max(0, _config->getMaxFileDescriptorCacheSize())));
    return st;
  }
  LOG(WARNING) << "Failed to createYhdfsReadShortCircuitInfo, " << st->toString();
  info.reset();
  return st;
}

// Runs inside a destructor, where an escaping exception would end the process, so a std::exception
// from the insertion is logged and dropped. An invalid handle is not cached, which is how
// setValid(false) keeps its descriptors from being reused.
void YhdfsReadShortCircuitInfoBuilder::release(YhdfsReadShortCircuitInfo& info) {
  try {
    if (!info.isValid() || info.isLegacy() || info.getFdHolder() == nullptr) return;
    FdCache& cache = ReadShortCircuitFDCache();
    cache.insert(info.getKey(), info.getFdHolder());
    VLOG(99) << "Inserted file descriptors into cache for block " << info.formatBlockInfo()
             << ", cache size " << cache.size();
  } catch (const std::exception& e) {
    VLOG(99) << "Failed to return file descriptors to the cache: " << e.what();
  }
}

YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::buildDomainSocketAddress(uint32_t port,
                                                                        std::string& path) {
  path = _config->getDomainSocketPath();
  if (path.empty()) {
    return YfsStatus::IOError(std::string(kBuilder) + ": \"dfs.domain.socket.path\" is not set");
  }
  const std::string portText = std::to_string(port);
  // Replaces each occurrence and resumes after the inserted digits. With port 50010,
  // "/run/dn._PORT" becomes "/run/dn.50010"; the 5 is the length of "_PORT".
  for (size_t at = path.find("_PORT"); at != std::string::npos;
       at = path.find("_PORT", at + portText.size())) {
    path.replace(at, 5, portText);
  }
  return YfsStatus::OK();
}

// The path is checked before connecting, so neither the request nor the block token goes to a
// refused socket. Each failing step returns its status at once and leaves info untouched.
YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::createYhdfsReadShortCircuitInfo(
    const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
    YhdfsReadShortCircuitInfoPtr& info) {
  VLOG(99) << "createYhdfsReadShortCircuitInfo for block " << block->toString();
  const YhdfsYhdfsReadShortCircuitInfoKey key = keyOf(*block);
  std::string path;
  YfsStatusPtr st = buildDomainSocketAddress(key.getPort(), path);
  if (!st->isOk()) return st;
  std::string stickyDir;
  const std::string unsafe = YhdfsCheckDomainSocketPath(path, &stickyDir);
  if (!unsafe.empty()) {
    return YfsStatus::IOError(std::string(kBuilder) + ": refusing domain socket " + path + ", " +
                              unsafe);
  }
  if (!stickyDir.empty()) {
    LOG(WARNING) << "Domain socket " << path << " lies under " << stickyDir
                 << ", which other users may write (sticky bit set)";
  }

  auto socket = std::make_shared<YfsDomainSocketImpl>();
  // Declared before the stream and the sender, so it is destroyed after them and closes the socket
  // last.
  SocketCloser closer{socket};
  try {
    // The path alone is the address, as a UNIX-domain socket has no port. A std::exception from
    // connecting becomes a failed status, so the caller can fall back to a remote read.
    socket->connect(path, 0);
  } catch (const std::exception& e) {
    VLOG(99) << "Connect to domain socket " << path << " failed: " << e.what();
    return YfsStatus::IOError(std::string(kBuilder) + " failed to connect domain socket");
  }
  auto out = std::make_shared<YfsSocketOutputStream>(socket, _config->getInputConnTimeout());
  YfsSender sender(out);
  st = sender.requestShortCircuitFds(block, token, nullptr, 1, false);
  if (!st->isOk()) return st;
  YhdfsReadShortCircuitFDHolderPtr holder;
  st = receiveReadShortCircuitFDs(socket, block, holder);
  if (!st->isOk()) return st;
  // The socket closes on return, but the received descriptors are this process's own and stay open
  // until the holder closes them.
  return createYhdfsReadShortCircuitInfo(key, holder, info);
}

// Reads in the order the datanode sends: first the response message, then, only on success, one
// byte that carries the two descriptors.
YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::receiveReadShortCircuitFDs(
    const YfsSocketPtr& socket, const YfsExtendedBlockPtr& block,
    YhdfsReadShortCircuitFDHolderPtr& holder) {
  YfsSocketInputStream in(socket, _config->getInputReadTimeout());
  std::string bytes;
  YfsStatusPtr st = YfsPBHelperClient::getProtoData(&bytes, &in);
  if (!st->isOk()) return st;
  hh::BlockOpResponseProto resp;
  if (!resp.ParseFromString(bytes)) {
    return YfsStatus::IOError(std::string(kBuilder) +
                              " cannot parse BlockOpResponseProto from Datanode response, Block: " +
                              block->toString() + ", from Datanode: " + xferAddr());
  }
  if (resp.status() != hh::DT_PROTO_SUCCESS) {
    const std::string message = resp.has_message() && !resp.message().empty()
                                    ? resp.message()
                                    : "check Datanode's log for more information";
    // A refused token gets its own status kind, so callers can tell it from the I/O errors used
    // for the other failures.
    if (resp.status() == hh::DT_PROTO_ERROR_ACCESS_TOKEN) {
      return YfsStatus::InvalidBlockToken(std::string(kBuilder) +
                                          ": block's token is invalid. Datanode: " + xferAddr() +
                                          ", Block: " + block->toString());
    }
    if (resp.status() == hh::DT_PROTO_ERROR_UNSUPPORTED) {
      return YfsStatus::IOError("short-circuit read access is disabled for DataNode " + xferAddr() +
                                ". reason: " + message);
    }
    return YfsStatus::IOError(std::string(kBuilder) +
                              ": Datanode return an error when sending read request to Datanode: " +
                              xferAddr() + ", Block: " + block->toString() + ", " + message);
  }
  // Only the domain socket class offers receiveFileDescriptors, so the general socket pointer has
  // to be narrowed first.
  auto* domain = dynamic_cast<YfsDomainSocketImpl*>(socket.get());
  if (domain == nullptr)
    return YfsStatus::IOError("Read short-circuit only works with Domain Socket");
  holder = std::make_shared<YhdfsReadShortCircuitFDHolder>();
  // Starting at -1 lets the cleanup below tell received descriptors from empty slots.
  int32_t fds[2] = {-1, -1};
  char byte = 0;
  try {
    // A result below 1 means the accompanying byte did not arrive. Descriptors may have been
    // filled in even so, and as no holder owns them yet, they are closed here.
    if (domain->receiveFileDescriptors(fds, 2, &byte, 1) < 1) {
      for (int32_t fd : fds) {
        if (fd >= 0) ::close(fd);
      }
      return YfsStatus::IOError(std::string(kBuilder) + " failed to receiveFileDescriptors");
    }
  } catch (const std::exception& e) {
    VLOG(99) << "receiveFileDescriptors failed: " << e.what();
    return YfsStatus::IOError(std::string(kBuilder) + " failed to receiveFileDescriptors");
  }
  // The order is fixed: data first, meta second. From here on the holder is responsible for
  // closing both.
  holder->_dataFd = fds[0];
  holder->_metaFd = fds[1];
  return YfsStatus::OK();
}

// Sets info only after both readers are open and positioned, so a failure leaves it as it was. The
// handle shares the holder, which keeps the descriptors open for as long as the readers may use
// them.
YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::createYhdfsReadShortCircuitInfo(
    const YhdfsYhdfsReadShortCircuitInfoKey& key, const YhdfsReadShortCircuitFDHolderPtr& holder,
    YhdfsReadShortCircuitInfoPtr& info) {
  std::shared_ptr<YhdfsFileWrapper> data = newFileWrapper();
  std::shared_ptr<YhdfsFileWrapper> meta = newFileWrapper();
  bool opened = false;
  try {
    opened = meta->open(holder->_metaFd, false) && data->open(holder->_dataFd, false);
    if (opened) {
      // A file offset belongs to the open file and not to the reader, so a descriptor from the
      // cache may still stand where its previous user stopped.
      data->seek(0);
      meta->seek(0);
    }
  } catch (const std::exception& e) {
    VLOG(99) << "Cannot open the passed descriptors: " << e.what();
    opened = false;
  }
  if (!opened)
    return YfsStatus::IOError(std::string(kBuilder) + " failed to createYhdfsReadShortCircuitInfo");
  info = std::make_shared<YhdfsReadShortCircuitInfo>(key, false);
  info->setFdHolder(holder);
  info->setDataFile(data);
  info->setMetaFile(meta);
  return YfsStatus::OK();
}

// ---- legacy mode: local paths named by the datanode ----

YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::fetchLegacy(const YfsExtendedBlockPtr& block,
                                                           const YfsTokenPtr& token,
                                                           YhdfsReadShortCircuitInfoPtr& info) {
  // Only protocol 0 is accepted. As in the refusals below, OK with a null info means "read
  // remotely" and is not reported as a failure.
  if (_auth == nullptr || _auth->getProtocol() != 0) {
    LOG(WARNING) << "Legacy read-shortcircuit only works for simple authentication";
    return YfsStatus::OK();
  }
  YfsBlockLocalPathInfoPtr paths;
  YfsStatusPtr st = getBlockLocalPathInfo(block, token, paths);
  if (!st->isOk()) return st;
  // Runs on cached answers as well as new ones, and must come before the tests below, which
  // dereference both paths. The answer is already in the path cache at this point, so each refusal
  // erases it; otherwise the next fetch would meet the same answer again.
  const std::string refused = CheckLocalPaths(*block, *paths);
  if (!refused.empty()) {
    invalidBlockLocalPathInfo(block);
    LOG(WARNING) << "Legacy read-shortcircuit refuses the answer of datanode " << xferAddr()
                 << " for block " << block->toString() << ": " << refused;
    return YfsStatus::OK();
  }
  const YdoStringPtr& metaPath = paths->getMetaPath();
  // access tests with the process's real user id, and only the meta file; an unreadable data file
  // shows up when it is opened.
  if (::access(metaPath->c_str(), R_OK) != 0) {
    invalidBlockLocalPathInfo(block);
    LOG(WARNING) << "Legacy read-shortcircuit is enabled but path:" << YdoStrUtil::toPrint(metaPath)
                 << " is not readable.";
    return YfsStatus::OK();
  }
  if (!IsRegularFile(*paths->getBlockPath()) || !IsRegularFile(*metaPath)) {
    invalidBlockLocalPathInfo(block);
    LOG(WARNING) << "Legacy read-shortcircuit refuses the answer of datanode " << xferAddr()
                 << " for block " << block->toString() << ": a replica path is not a regular file";
    return YfsStatus::OK();
  }
  st = createYhdfsReadShortCircuitInfo(keyOf(*block), *paths, info);
  // A cached answer that cannot be opened would be tried again on every
  // set-up; the next one asks the datanode afresh.
  if (!st->isOk()) invalidBlockLocalPathInfo(block);
  return st;
}

// On success info holds the paths. On failure it is still a non-null object with null fields,
// never a null pointer.
YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::getBlockLocalPathInfo(
    const YfsExtendedBlockPtr& block, const YfsTokenPtr& token, YfsBlockLocalPathInfoPtr& info) {
  const YhdfsYhdfsReadShortCircuitInfoKey key = keyOf(*block);
  info = std::make_shared<YfsBlockLocalPathInfo>(nullptr, nullptr, nullptr);
  PathCache& cache = BlockLocalPathInfoCache();
  YfsBlockLocalPathInfoPtr cached;
  if (cache.find(key, &cached)) {
    // Hands out a copy, so the caller's object is separate from the one other threads may find in
    // the cache.
    info = std::make_shared<YfsBlockLocalPathInfo>(*cached);
    VLOG(99) << "Get local block info from cache for block " << block->toString() << ", cache size "
             << cache.size();
    return YfsStatus::OK();
  }
  // One connection attempt on private copies; the store's settings stay.
  auto auth = std::make_shared<YhdfsRpcAuth>(*_auth);
  auto conf = std::make_shared<YhdfsSessionConfig>(*_config);
  // Changes only the copy made above; on the shared settings it would alter connection retries for
  // every other user of them.
  conf->setRpcMaxRetryOnConnect(1);
  DatanodeFactory factory;
  {
    // Copies the factory under the lock and calls it after unlocking, so building a client does
    // not block other threads, and a factory may itself call setDatanodeFactory without deadlock.
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  const uint32_t ipcPort = static_cast<uint32_t>(_datanode->getIpcPort());
  std::shared_ptr<YhdfsDatanode> dn =
      factory ? factory(_datanode->getIpAddr(), ipcPort, conf, auth)
              : std::make_shared<DatanodeImpl>(_datanode->getIpAddr(), ipcPort, conf, auth);
  auto ctx = std::make_shared<YhdfsContext>();
  YfsBlockLocalPathInfoPtr answer;
  dn->getBlockLocalPathInfo(ctx, block, token, answer);
  // The RPC reports failure through the context, so its status is looked at before the answer.
  // Neither a failed call nor a missing answer reaches the cache.
  if (!ctx->isOk()) return ctx->getStatus();
  if (answer == nullptr)
    return YfsStatus::IOError(std::string(kBuilder) + ": the datanode named no local paths");
  info = answer;
  // The limit is at least 1, unlike the descriptor cache, where 0 is possible: a setting of 0 or
  // -5 gives 1 here. It is set before the insertion so that the new entry already falls under it.
  cache.setMaxSize(static_cast<uint64_t>(std::max(1, _config->getMaxLocalBlockInfoCacheSize())));
  cache.insert(key, std::make_shared<YfsBlockLocalPathInfo>(*answer));
  VLOG(99) << "Inserted block " << block->toString() << " to local block info cache, cache size "
           << cache.size();
  return YfsStatus::OK();
}

// Makes the next getBlockLocalPathInfo for this block miss the cache and ask the datanode again.
void YhdfsReadShortCircuitInfoBuilder::invalidBlockLocalPathInfo(const YfsExtendedBlockPtr& block) {
  BlockLocalPathInfoCache().erase(keyOf(*block));
}

// Opens the meta file first and tests each path for null before opening it, since this method can
// also be called without the checks in fetchLegacy. Info is set only once both files are open and
// at offset 0.
YfsStatusPtr YhdfsReadShortCircuitInfoBuilder::createYhdfsReadShortCircuitInfo(
    const YhdfsYhdfsReadShortCircuitInfoKey& key, const YfsBlockLocalPathInfo& paths,
    YhdfsReadShortCircuitInfoPtr& info) {
  std::shared_ptr<YhdfsFileWrapper> data = newFileWrapper();
  std::shared_ptr<YhdfsFileWrapper> meta = newFileWrapper();
  const std::string metaPath = YdoStrUtil::toPrint(paths.getMetaPath());
  const std::string dataPath = YdoStrUtil::toPrint(paths.getBlockPath());
  if (paths.getMetaPath() == nullptr || !meta->open(metaPath)) {
    return YfsStatus::IOError(std::string(kBuilder) + " cannot open metadata file " + metaPath);
  }
  if (paths.getBlockPath() == nullptr || !data->open(dataPath)) {
    return YfsStatus::IOError(std::string(kBuilder) + " cannot open data file " + dataPath);
  }
  try {
    data->seek(0);
    meta->seek(0);
  } catch (const std::exception& e) {
    VLOG(99) << "Seek failed: " << e.what();
    return YfsStatus::IOError(std::string(kBuilder) + " failed to seek");
  }
  // Marked legacy and given no holder, so release returns early and nothing enters the descriptor
  // cache; a later fetch opens the files again by path.
  info = std::make_shared<YhdfsReadShortCircuitInfo>(key, true);
  info->setDataFile(data);
  info->setMetaFile(meta);
  return YfsStatus::OK();
}
