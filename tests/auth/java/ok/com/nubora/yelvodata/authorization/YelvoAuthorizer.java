package com.nubora.yelvodata.authorization;

import java.io.FileWriter;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

// Test authorizer: journals every call to the file named by
// $YAUTH_TEST_JOURNAL and answers by the request's user and path.
public class YelvoAuthorizer {
  private static synchronized void journal(String line) {
    String path = System.getenv("YAUTH_TEST_JOURNAL");
    if (path == null) return;
    try (FileWriter w = new FileWriter(path, true)) {
      w.write(line + "\n");
    } catch (IOException e) {
      throw new RuntimeException(e);
    }
  }

  public YelvoAuthorizer() {}

  // Journals "hold", then keeps its call thread until the file named by
  // $YAUTH_TEST_RELEASE exists.
  private static void hold() {
    journal("hold");
    java.io.File release = new java.io.File(System.getenv("YAUTH_TEST_RELEASE"));
    while (!release.exists()) {
      try {
        Thread.sleep(5);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        return;
      }
    }
  }

  public void setNativeConf(String conf) { journal("setNativeConf " + conf); }

  public void setConf(String key, String value) { journal("setConf " + key + "=" + value); }

  public void init() { journal("init"); }

  public void addScheme(byte[] record) {
    ByteBuffer b = ByteBuffer.wrap(record).order(ByteOrder.LITTLE_ENDIAN);
    int root = b.getInt(0);
    journal("addScheme " + string(b, root, 0) + " " + string(b, root, 1));
  }

  public String checkPermission(byte[] record) {
    ByteBuffer b = ByteBuffer.wrap(record).order(ByteOrder.LITTLE_ENDIAN);
    int root = b.getInt(0);
    int field = fieldPos(b, root, 0);
    int count = 0;
    int vector = 0;
    if (field != 0) {
      vector = field + b.getInt(field);
      count = b.getInt(vector);
    }
    StringBuilder reply = new StringBuilder();
    StringBuilder seen = new StringBuilder("batch " + count);
    for (int i = 0; i < count; ++i) {
      int slot = vector + 4 + 4 * i;
      int table = slot + b.getInt(slot);
      String user = string(b, table, 0);
      String path = string(b, table, 2);
      String method = string(b, table, 3);
      seen.append(" | ").append(user).append(" ").append(path).append(" ").append(method)
          .append(" ").append(scalarBool(b, table, 4)).append(" ").append(scalarShort(b, table, 5))
          .append(" ").append(scalarShort(b, table, 6));
      if ("/throw".equals(path)) {
        journal(seen.toString());
        throw new IllegalStateException("authorizer failure");
      }
      if ("/null".equals(path)) {
        journal(seen.toString());
        return null;
      }
      if ("/hold".equals(path)) hold();
      if ("/short".equals(path)) continue;
      if ("/blank".equals(path)) {
        reply.append("\n");
      } else if ("/cr".equals(path)) {
        reply.append("allowed\r\n");
      } else if (user != null && user.startsWith("deny")) {
        reply.append("  no: ").append(path).append("  \n");
      } else {
        reply.append("ALLOWED\n");
      }
    }
    journal(seen.toString());
    return reply.toString();
  }

  // Position of field id of the table at pos, or 0 when absent.
  private static int fieldPos(ByteBuffer b, int table, int id) {
    int vtable = table - b.getInt(table);
    int vtableSize = b.getShort(vtable) & 0xffff;
    int at = 4 + 2 * id;
    if (at >= vtableSize) return 0;
    int off = b.getShort(vtable + at) & 0xffff;
    return off == 0 ? 0 : table + off;
  }

  private static String string(ByteBuffer b, int table, int id) {
    int field = fieldPos(b, table, id);
    if (field == 0) return null;
    int s = field + b.getInt(field);
    int len = b.getInt(s);
    byte[] bytes = new byte[len];
    for (int i = 0; i < len; ++i) bytes[i] = b.get(s + 4 + i);
    return new String(bytes, StandardCharsets.UTF_8);
  }

  private static String scalarBool(ByteBuffer b, int table, int id) {
    int field = fieldPos(b, table, id);
    return field == 0 ? "-" : Boolean.toString(b.get(field) != 0);
  }

  private static String scalarShort(ByteBuffer b, int table, int id) {
    int field = fieldPos(b, table, id);
    return field == 0 ? "-" : Short.toString(b.getShort(field));
  }
}
