/*
 * Turns one byte string into a quiet return or an abort. The raw text first goes through the
 * resolved path and the parser, where it just has to survive, and then through
 * YfsxPathForm::normalise. A refusal ends the run once it has given a reason. An accepted form is
 * parsed again and held to a list of rules by require, whose abort is what a fuzzer records as a
 * finding. The seeds at the end mix paths that are accepted with paths that are refused.
 */
#include "fuzz/path_fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "filestore/local_roots.h"
#include "inode/path.h"
#include "inode/path_form.h"
#include "inode/resolved_path.h"
#include "inode/util.h"

namespace {

void require(bool ok, const char* rule, const std::string& input) {
  if (ok) return;
  std::fprintf(stderr, "path rule broken: %s (input of %zu bytes)\n", rule, input.size());
  std::abort();
}

// What every caller may do with a resolved path, valid or not.
void exercise(const YfsxResolvedPathInfo& resolved) {
  (void)resolved.toString();
  (void)resolved.getLastComponent();
  (void)resolved.getRoot().toString();
  const auto components = resolved.getPathComponents()->size();
  // Asks for levels 0 to 3 at most, and for none above the component count: a path of two
  // components is asked for 0, 1 and 2.
  for (size_t up = 0; up <= components && up < 4; ++up) (void)resolved.getAncestor(static_cast<int32_t>(up)).toString();
  (void)resolved.getParent().getInternalPath();
  (void)resolved.getChildName(*resolved.getUri() + "/x");
}

}  // namespace

int yfsxPathFuzzOne(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  exercise(YfsxResolvedPathInfo(input));
  const YfsxPath parsed(std::make_shared<std::string>(input));
  (void)parsed.getKey();
  (void)YfsxLocalRoots::normalise(parsed.getRawPath());

  std::string form;
  std::string reason;
  if (!YfsxPathForm::normalise(input, form, reason)) {
    require(!reason.empty(), "a refusal gives its reason", input);
    return 0;
  }
  require(form.size() <= input.size() + 1, "the one form never grows past one slash", input);
  require(form.find('\0') == std::string::npos, "no NUL in the one form", input);
  std::string again;
  require(YfsxPathForm::normalise(form, again, reason) && again == form, "the one form is its own one form", input);
  const YfsxResolvedPathInfo resolved(form);
  require(resolved.isValid(), "the one form resolves", input);
  exercise(resolved);
  for (const auto& component : *resolved.getInternalPathComponents()) {
    require(YfsxPathForm::isEntryName(*component), "every component can be stored", input);
  }
  const auto scheme = *resolved.getScheme();
  require(form.rfind(scheme + "://", 0) == 0, "the text begins with the scheme the parse reads",
          input);
  // Object stores are left out, because . and .. are legal components of their keys.
  if (scheme == "local" || scheme == "hdfs") {
    require(!YfsxPath::hasDotComponent(*resolved.getPath()), "no . or .. in a file-system path", input);
  }
  // A child one level below is named by its last component.
  const auto parent = resolved.getParent();
  // A root has no last component to compare with, hence the first test.
  if (!resolved.getPathComponents()->empty() && parent.isValid()) {
    const auto name = YfsxPathForm::childName(parent.toString(), form);
    require(name.empty() || name == *resolved.getLastComponent(), "the child name is the last component", input);
  }
  return 0;
}

// The seed with a NUL passes its length, 30, since a plain literal would end at the NUL.
std::vector<std::string> yfsxPathFuzzSeeds() {
  return {
      "local:///tmp/ufs/d",
      "local:///tmp/ufs/d//",
      "local:///tmp/ufs/d/./x/../y",
      "local://",
      "nimbo://bkt.endpoint-1/dir/f",
      "nimbo://bkt/a//b///",
      "s3a://bkt",
      "s3://bkt/a/?x y",
      "hdfs://cluster1:8020/user/x",
      "hdfs://cluster1/user/../x",
      "cos://b/a#frag",
      "yelvo:///x",
      "foo://host/a",
      " local:///tmp/ufs/d",
      "\tlocal://somehost/tmp/ufs/d",
      std::string("local:///tmp/ufs/d/f0\0/../../x", 30),
      "local:///tmp/" + std::string(1000, 'n') + "/x",
  };
}
