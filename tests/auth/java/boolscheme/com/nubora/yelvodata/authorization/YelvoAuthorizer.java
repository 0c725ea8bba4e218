package com.nubora.yelvodata.authorization;

// Test authorizer whose addScheme is not void.
public class YelvoAuthorizer {
  public YelvoAuthorizer() {}

  public void setNativeConf(String conf) {}

  public void setConf(String key, String value) {}

  public void init() {}

  public boolean addScheme(byte[] record) { return true; }

  public String checkPermission(byte[] record) { return ""; }
}
