/*
 * Runs key-value operations against one table of the table service and turns every outcome into an
 * integer code, so that no exception of the service library leaves an operation. Each public
 * operation of YobjTvoClient passes a lambda to doRefreshTvoClient, which calls the single-attempt
 * method of the implementation and repeats it after refreshing the keys and the client. Threads
 * share two pieces of state: the three key strings behind keyLock_ and the current client behind
 * clientMu_. init has to come first, because it fetches the credential and builds the first
 * client.
 */
#include "objfs/lock_table_client.h"

#include <chrono>
#include <exception>
#include <list>
#include <thread>
#include <utility>

#include <absl/base/thread_annotations.h>

#include "common/logging.h"
#include "common/mutex.h"
#include "common/timer.h"
#include "credential/cloud_auth.h"
#include "objectstore/objectstore_error_codes.h"
#include "tablestore/tvo_client.h"
#include "tablestore/tvo_exception.h"

namespace tvo = nubora::tavlo;

namespace {
constexpr char PK_NAME[] = "PK_FILE_IDENTIFIER";
constexpr char COL_DEFAULT_NAME[] = "VALUE";
// This bounds the calls of the operation, the first one included.
constexpr int kMaxAttempts = 10;
// Every failure other than a refused condition collapses into this one code; the cause is found
// only in the log.
constexpr int32_t kFailed = YobjErrorCode::kLockTableRequestFailed;
// This code is an answer rather than a fault, so the retry loop hands it back at once.
constexpr int32_t kRowExists = YobjErrorCode::kLockRowExists;

// The test hook and its mutex live in a function-local static, so the slot is constructed on first
// use and static initialization order does not matter.
struct PauseSlot {
  YcomMutex mu;
  YobjTvoClient::Pause pause ABSL_GUARDED_BY(mu);
};
PauseSlot& pauseSlot() {
  static PauseSlot slot;
  return slot;
}
// The hook is copied out and the mutex released before the wait starts. Waiting under the lock
// would make every other retrying thread, and setPauseForTest, queue behind this one.
void pauseFor(int64_t millis) {
  YobjTvoClient::Pause pause;
  {
    PauseSlot& slot = pauseSlot();
    YcomMutexLock g(slot.mu);
    pause = slot.pause;
  }
  if (pause) {
    pause(millis);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  }
}

// The argument is taken by value and edited in place. For example, "rename-lock.v1" becomes
// "rename_lock_v1"; two configured names that differ only in these characters therefore address
// the same table.
std::string tableNameOf(std::string name) {
  for (char& c : name) {
    if (c == '-' || c == '.') c = '_';
  }
  return name;
}

// Token texts are never null; guard anyway.
std::string textOf(const YdoStringPtr& s) { return s ? *s : std::string(); }

// The key travels as a blob because tvoCreateTable declares the column as binary. Both have to
// change together.
tvo::PrimaryKey keyOf(const std::string& key) {
  tvo::PrimaryKey pk;
  pk.AddPrimaryKeyColumn(PK_NAME, tvo::PrimaryKeyValue(tvo::Blob(key)));
  return pk;
}
}  // namespace

// Connection settings, credential and table-service client, with the retry
// loop every operation runs in.
class YobjTvoClientImplBase {
 public:
  // options must not be null: init and createTvoClient dereference it unchecked.
  YobjTvoClientImplBase(const std::shared_ptr<YobjTvoOptions>& options, const std::string& tableName)
      : options_(options), tableName_(tableNameOf(tableName)) {}
  virtual ~YobjTvoClientImplBase() = default;

  // credential_ is assigned here and has no lock of its own, so init must finish before other
  // threads start operations.
  virtual bool init() {
    credential_ = options_->getCredential();
    return initTvoClient();
  }

  // Runs the operation until it gives 0 or kRowExists, and otherwise returns the code of the last
  // attempt. The operation must be repeatable, since it may run ten times. It has to fetch the
  // client anew on each run, as requireClient does, or it would go on using the one that just
  // failed.
  template <typename Operation>
  int32_t doRefreshTvoClient(Operation&& operation) {
    int32_t code = 0;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
      code = operation();
      if (code == 0 || code == kRowExists) return code;
      LOG(INFO) << "Error code:" << code << ", do Tvo Client retry " << attempt;
      // The random part is 50 to 3049 ms and is multiplied by the attempt, so the third pause
      // lasts 150 to 9147 ms. Ten failed attempts add up to between 2.75 and about 168 seconds of
      // pauses, which callers of any operation must be able to bear. The randomness keeps
      // competing clients from retrying in step.
      pauseFor(static_cast<int64_t>(thread_safe_rand_uint32() % 3000 + 50) * attempt);
      // A failed refresh does not end the loop; the next attempt runs with whatever client is
      // there.
      if (updateTvoClient()) {
        LOG(INFO) << "Refresh Tvo Client AK and Token successfully after retry " << attempt;
      }
    }
    LOG(WARNING) << "Failed after Tvo Client retry  " << kMaxAttempts << " retries";
    return code;
  }

 protected:
  bool initTvoClient() {
    // Without a credential init fails immediately; this step is not part of the retry loop.
    if (credential_ == nullptr) return false;
    const bool provider = !credential_->isToken();
    LOG(INFO) << (provider ? "Use passwdless TVO client." : "Use passwd TVO client.");
    (void)YcomNuboraCloudAuth::getInstance()->initAuth(credential_);
    const auto token = credential_->getToken();
    // A provider that gave no token leaves nothing to sign with.
    if (token == nullptr) {
      LOG(WARNING) << "No token of the credential for the TVO client";
      return false;
    }
    {
      // The writer lock covers all three strings, so no reader combines an old id with a new
      // secret. Its scope must end before createTvoClient, which takes the same lock for reading.
      YcomWriterLock g(keyLock_);
      accessKeyId_ = textOf(token->getAccessKeyId());
      accessKeySecret_ = textOf(token->getAccessKeySecret());
      securityToken_ = textOf(token->getAccessKeyToken());
    }
    return createTvoClient();
  }

  // A client that cannot be built (bad endpoint or keys) is a failure, and
  // the previous one, if any, is kept.
  bool createTvoClient() {
    // Lock order is keyLock_ first, then clientMu_. The keys stay locked for reading until the
    // client is built, so it gets a matching set.
    YcomReaderLock g(keyLock_);
    try {
      tvo::Credential credential(accessKeyId_, accessKeySecret_, securityToken_);
      tvo::ClientConfiguration config;
      // One request may take up to ten seconds; this comes on top of the pauses of the retry loop.
      config.RequestTimeoutInMS = 10000;
      // Endpoint and instance must be non-null, since a null dereference is not an exception the
      // handlers below could catch. The client is built before clientMu_ is taken, so threads
      // asking for the current one do not wait for the construction.
      auto client = std::make_shared<tvo::TVOClient>(*options_->getEndpoint(),
                                                     *options_->getInstance(), credential, config);
      YcomMutexLock c(clientMu_);
      client_ = std::move(client);
      return true;
    } catch (const std::exception& e) {
      LOG(WARNING) << "Failed to build TVO client: " << e.what();
    } catch (...) {
      LOG(WARNING) << "Failed to build TVO client due to unknown exception";
    }
    return false;
  }

  // Only a provider credential (isToken false) is asked for new keys; a fixed token is used again
  // as it is. The client is rebuilt in both cases, which also gives one to an object whose earlier
  // build failed.
  bool updateTvoClient() {
    if (credential_ != nullptr && !credential_->isToken()) {
      std::shared_ptr<YdoCredentialTokenInfo> fresh;
      {
        // The reader lock is enough because the current keys are only passed in here. It is
        // released before the writer lock below, as one thread holding both would block itself.
        YcomReaderLock g(keyLock_);
        (void)YcomNuboraCloudAuth::getInstance()->updateAuth(accessKeyId_, accessKeySecret_,
                                                             securityToken_, credential_, fresh, false);
      }
      // When fresh is still null the held keys stay in use. Otherwise the credential and the three
      // strings are replaced under one writer lock, so they agree whenever the lock is free.
      if (fresh != nullptr) {
        YcomWriterLock g(keyLock_);
        credential_->setToken(fresh);
        accessKeyId_ = textOf(fresh->getAccessKeyId());
        accessKeySecret_ = textOf(fresh->getAccessKeySecret());
        securityToken_ = textOf(fresh->getAccessKeyToken());
      }
    }
    return createTvoClient();
  }

  // The current table-service client; null until one was built.
  std::shared_ptr<tvo::TVOClient> client() {
    // The caller gets its own shared reference, so a request in flight keeps its client alive
    // while another thread swaps in a new one.
    YcomMutexLock c(clientMu_);
    return client_;
  }

  std::shared_ptr<YobjTvoOptions> options_;
  std::string tableName_;

 private:
  YcomMutex clientMu_;
  std::shared_ptr<tvo::TVOClient> client_ ABSL_GUARDED_BY(clientMu_);
  YcomSharedMutex keyLock_;
  std::string accessKeyId_ ABSL_GUARDED_BY(keyLock_);
  std::string accessKeySecret_ ABSL_GUARDED_BY(keyLock_);
  std::string securityToken_ ABSL_GUARDED_BY(keyLock_);
  std::shared_ptr<YdoCredentialInfo> credential_;
};

// The table and row operations, one attempt each.
class YobjTvoClientImpl : public YobjTvoClientImplBase {
 public:
  using YobjTvoClientImplBase::YobjTvoClientImplBase;

  int32_t createTable() {
    LOG(INFO) << "Create table " << tableName_;
    CommonTimer timer;
    const int32_t code = tvoCreateTable();
    if (code == 0) {
      LOG(INFO) << "Create table " << tableName_ << " successfully, dur " << timer.elapsed2();
    }
    return code;
  }

  int32_t deleteTable() {
    LOG(INFO) << "Delete table " << tableName_;
    CommonTimer timer;
    try {
      // requireClient throws inside the try block, so a missing client becomes kFailed and the
      // retry loop gets the chance to build one. The other operations rely on the same
      // arrangement.
      requireClient()->DeleteTable(std::make_shared<tvo::DeleteTableRequest>(tableName_));
      LOG(INFO) << "Delete table " << tableName_ << " successfully, dur " << timer.elapsed2();
      return 0;
    } catch (const tvo::TVOException& e) {
      LOG(WARNING) << "Cannot delete " << tableName_ << " failed " << e.what();
    } catch (const std::exception& e) {
      LOG(WARNING) << "TVO deleteTable Error: table name: " << tableName_ << ", failed " << e.what();
    } catch (...) {
      LOG(WARNING) << "TVO deleteTable unknown execption: table name: " << tableName_;
    }
    return kFailed;
  }

  int32_t get(const std::string& key, YdoStringPtr& value) {
    LOG(INFO) << "Get " << key << " from " << tableName_;
    CommonTimer timer;
    tvo::SingleRowQueryCriteria criteria(tableName_);
    criteria.SetPrimaryKey(keyOf(key));
    // The table is created to keep up to 100 versions of a value; only one is wanted here.
    criteria.SetMaxVersions(1);
    const int32_t code = tvoGetRow(key, std::make_shared<tvo::GetRowRequest>(criteria), value);
    if (code == 0) {
      LOG(INFO) << "Get " << key << " from " << tableName_ << " successfully, dur "
                << timer.elapsed2();
    }
    return code;
  }

  // verb changes nothing but the log text. A null condition means that the put is sent without any
  // check for an existing row.
  int32_t put(const std::string& key, const std::string& value,
              const std::shared_ptr<tvo::Condition>& condition, const char* verb = "Put ") {
    LOG(INFO) << verb << key << " into " << tableName_;
    CommonTimer timer;
    const int32_t code = tvoPut(key, value, condition);
    if (code == 0) {
      LOG(INFO) << verb << key << " into " << tableName_ << " successfully, dur "
                << timer.elapsed2();
    }
    return code;
  }

  // This sends the same unconditional request as a plain put, so it does not check that the row
  // exists.
  int32_t update(const std::string& key, const std::string& value) {
    return put(key, value, nullptr, "Update ");
  }

  int32_t remove(const std::string& key) {
    LOG(INFO) << "Delete " << key << " from " << tableName_;
    CommonTimer timer;
    const int32_t code = tvoRemove(key);
    if (code == 0) {
      LOG(INFO) << "Delete " << key << " from " << tableName_ << " successfully, dur "
                << timer.elapsed2();
    }
    return code;
  }

 private:
  // The table-service client; throws when none could be built yet.
  std::shared_ptr<tvo::TVOClient> requireClient() {
    auto c = client();
    if (c == nullptr) throw tvo::TVOClientException("No TVO client.");
    return c;
  }

  int32_t tvoCreateTable() {
    try {
      tvo::TableMeta meta(tableName_);
      meta.AddPrimaryKeySchema(PK_NAME, tvo::PKT_BINARY);
      tvo::TableOptions options;
      options.SetTimeToLive(-1);
      options.SetMaxVersions(100);
      (void)requireClient()->CreateTable(std::make_shared<tvo::CreateTableRequest>(
          meta, tvo::ReservedThroughput(0, 0), options));
      return 0;
    } catch (const tvo::TVOException& e) {
      // Status 409 counts as success, which lets several processes run init against the same
      // table.
      if (e.GetHttpStatus() == 409) return 0;
      LOG(WARNING) << "Failed to create table " << tableName_ << " due to " << e.what()
                   << e.GetMessage();
    } catch (const std::exception& e) {
      LOG(WARNING) << "Failed to create table " << tableName_ << " due to " << e.what();
    } catch (...) {
      LOG(WARNING) << "Failed to create table due to unknown exception, table = " << tableName_;
    }
    return kFailed;
  }

  // Success with value set to null means no row, while a failure leaves value as the caller passed
  // it. A caller must look at the code before it trusts the value.
  int32_t tvoGetRow(const std::string& key, const std::shared_ptr<tvo::GetRowRequest>& request,
                    YdoStringPtr& value) {
    try {
      const auto result = requireClient()->GetRow(request);
      const tvo::RowPtr row = result == nullptr ? nullptr : result->GetRow();
      // No row, or a row without a value column: no value.
      if (row == nullptr || row->GetColumns().empty()) {
        value = nullptr;
        return 0;
      }
      // Taking the first column is enough because tvoPut writes exactly one.
      const std::string bytes = row->GetColumns().front().GetValue().AsBinary().GetValue();
      // A string passed in by the caller is overwritten in place, so other holders of the same
      // pointer see the new bytes too.
      if (value == nullptr) value = YdoStrUtil::toPtr();
      *value = bytes;
      return 0;
    } catch (const std::exception& e) {
      LOG(WARNING) << "TVO error: get " << key << " from " << tableName_ << ", failed " << e.what();
    } catch (...) {
      LOG(WARNING) << "TVO get unknown exception: get " << key << " from " << tableName_;
    }
    return kFailed;
  }

  int32_t tvoPut(const std::string& key, const std::string& value,
                 const std::shared_ptr<tvo::Condition>& condition) {
    tvo::RowPutChange change(tableName_, keyOf(key));
    tvo::Column column(COL_DEFAULT_NAME);
    column.SetValue(tvo::ColumnValue(tvo::Blob(value)));
    change.SetColumns(std::list<tvo::Column>{column});
    if (condition != nullptr) change.SetCondition(*condition);
    return tvoPutRow(key, std::make_shared<tvo::PutRowRequest>(change));
  }

  int32_t tvoPutRow(const std::string& key, const std::shared_ptr<tvo::PutRowRequest>& request) {
    try {
      (void)requireClient()->PutRow(request);
      return 0;
    } catch (const tvo::TVOException& e) {
      LOG(WARNING) << "Cannot put  " << key << " into " << tableName_ << " failed " << e.what();
      // The error text is matched exactly to tell a refused condition from a fault. Only
      // forbidOverwritePut attaches a condition; without this mapping a row held by someone else
      // would be retried ten times and reported as a failed request.
      return e.GetErrorCode() == "TVOConditionCheckFail" ? kRowExists : kFailed;
    } catch (const std::exception& e) {
      LOG(WARNING) << "TVO put Error: put " << key << " into " << tableName_ << ", failed "
                   << e.what();
    } catch (...) {
      LOG(WARNING) << "TVO put unknown exception: put  " << key << " into " << tableName_;
    }
    return kFailed;
  }

  // The row is deleted by key alone, whatever its value. A caller that must spare another holder's
  // row has to compare the value first, as the destructor of YobjClientGuardLock does.
  int32_t tvoRemove(const std::string& key) {
    try {
      tvo::RowDeleteChange change(tableName_);
      change.AddPrimaryKeyColumn(PK_NAME, tvo::PrimaryKeyValue(tvo::Blob(key)));
      (void)requireClient()->DeleteRow(std::make_shared<tvo::DeleteRowRequest>(change));
      return 0;
    } catch (const tvo::TVOException& e) {
      LOG(WARNING) << "Delete " << key << " from " << tableName_ << "failed " << e.what();
    } catch (const std::exception& e) {
      LOG(WARNING) << "TVO remove error: delete " << key << " into " << tableName_ << ", failed "
                   << e.what();
    } catch (...) {
      LOG(WARNING) << "TVO remove unknown exception: delete " << key << " into " << tableName_;
    }
    return kFailed;
  }
};

YobjTvoClient::YobjTvoClient(const std::shared_ptr<YobjTvoOptions>& options,
                             const YdoStringPtr& tableName)
    : impl_(std::make_shared<YobjTvoClientImpl>(options, tableName ? *tableName : std::string())) {}

YobjTvoClient::~YobjTvoClient() = default;

// A client that cannot be built fails at once, whereas creating the table goes through the full
// retry loop and can hold the caller for minutes.
bool YobjTvoClient::init() {
  if (!impl_->init()) return false;
  if (createTable() != 0) return false;
  LOG(INFO) << "init TvoClient successful";
  return true;
}

int32_t YobjTvoClient::createTable() {
  return impl_->doRefreshTvoClient([this] { return impl_->createTable(); });
}
int32_t YobjTvoClient::deleteTable() {
  return impl_->doRefreshTvoClient([this] { return impl_->deleteTable(); });
}
int32_t YobjTvoClient::get(const std::string& key, YdoStringPtr& value) {
  // Capturing by reference is sound because the loop runs the lambda before it returns and does
  // not keep it.
  return impl_->doRefreshTvoClient([&] { return impl_->get(key, value); });
}
int32_t YobjTvoClient::put(const std::string& key, const std::string& value) {
  return impl_->doRefreshTvoClient([&] { return impl_->put(key, value, nullptr); });
}
int32_t YobjTvoClient::forbidOverwritePut(const std::string& key, const std::string& value) {
  // The condition is built once and shared by all attempts, which only read it.
  const auto condition = std::make_shared<tvo::Condition>(tvo::EXPECT_NOT_EXIST);
  return impl_->doRefreshTvoClient([&] { return impl_->put(key, value, condition); });
}
int32_t YobjTvoClient::update(const std::string& key, const std::string& value) {
  return impl_->doRefreshTvoClient([&] { return impl_->update(key, value); });
}
int32_t YobjTvoClient::remove(const std::string& key) {
  return impl_->doRefreshTvoClient([&] { return impl_->remove(key); });
}

YobjTvoClient::Pause YobjTvoClient::setPauseForTest(Pause pause) {
  PauseSlot& slot = pauseSlot();
  YcomMutexLock g(slot.mu);
  // The swap leaves the former hook in the parameter, so a test can put it back afterwards.
  std::swap(slot.pause, pause);
  return pause;
}
