// Per-platform locations of a Java installation: the fixed homes searched
// when none is given, the VM libraries, and the shell library loaded after
// the VM library. Same order and roles on every platform.
#pragma once

#if defined(__APPLE__)
#define YELVO_JAVA_HOME_1 "/System/Library/Frameworks/JavaVM.framework/Home"
#define YELVO_JAVA_HOME_2 "/System/Library/Frameworks/JavaVM.framework/Versions/CurrentJDK/Home/"
#define YELVO_JVM_DEFAULT_1 "$JAVA_HOME/../Libraries/libjvm.dylib"
#define YELVO_JVM_DEFAULT_2 "$JAVA_HOME/jre/lib/server/libjvm.dylib"
#define YELVO_JVM_DEFAULT_3 "$JAVA_HOME/jre/lib/client/libjvm.dylib"
#define YELVO_JVM_CONFIGURED_1 "$JAVA_HOME/lib/$VM_NAME/libjvm.dylib"
#define YELVO_JVM_CONFIGURED_2 "$JAVA_HOME/jre/lib/$VM_NAME/libjvm.dylib"
#define YELVO_JVM_CONFIGURED_3 "$JAVA_HOME/../Libraries/lib$VM_NAME.dylib"
#define YELVO_JVM_SHELL_VERIFY "$JAVA_HOME/../Libraries/libverify.dylib"
#define YELVO_JVM_SHELL_JLI "$JAVA_HOME/../MacOS/libjli.dylib"
#else
#if defined(__aarch64__)
#define YELVO_JAVA_ARCH "arm64"
#else
#define YELVO_JAVA_ARCH "amd64"
#endif
#define YELVO_JAVA_HOME_1 "/usr/lib/jvm/default-java"
#define YELVO_JAVA_HOME_2 "/usr/lib/jvm/java-17-openjdk-" YELVO_JAVA_ARCH
#define YELVO_JVM_DEFAULT_1 "$JAVA_HOME/lib/server/libjvm.so"
#define YELVO_JVM_DEFAULT_2 "$JAVA_HOME/jre/lib/server/libjvm.so"
#define YELVO_JVM_DEFAULT_3 "$JAVA_HOME/jre/lib/client/libjvm.so"
#define YELVO_JVM_CONFIGURED_1 "$JAVA_HOME/lib/$VM_NAME/libjvm.so"
#define YELVO_JVM_CONFIGURED_2 "$JAVA_HOME/jre/lib/$VM_NAME/libjvm.so"
#define YELVO_JVM_CONFIGURED_3 "$JAVA_HOME/jre/lib/" YELVO_JAVA_ARCH "/$VM_NAME/libjvm.so"
#define YELVO_JVM_SHELL_VERIFY "$JAVA_HOME/lib/libverify.so"
#define YELVO_JVM_SHELL_JLI "$JAVA_HOME/lib/libjli.so"
#endif
