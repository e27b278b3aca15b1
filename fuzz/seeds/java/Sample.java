package com.example.app;
import java.util.*;
/** Doc. */
@Service
public class Sample<T extends Comparable<T>> extends Base implements Runnable, Cloneable {
  private int first = 1, second = 2;
  public static final String NAME = "x";
  public Sample() { super(); }
  @Override public void run() { List<T> xs = new ArrayList<>(); xs.forEach(x -> System.out.println(x)); }
  record Point(int x, int y) {}
  enum Kind { A, B; int code() { return ordinal(); } }
  interface Inner { default void f() throws Exception {} }
}
