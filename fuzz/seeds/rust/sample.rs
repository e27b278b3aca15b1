//! Crate doc.
use std::collections::HashMap;
/// A doc.
#[derive(Debug, Clone)]
pub struct Point<T> { pub x: T, y: T }
pub trait Shape { fn area(&self) -> f64; }
impl<T: Copy> Shape for Point<T> where T: Into<f64> { fn area(&self) -> f64 { self.x.into() * 2.0 } }
pub enum Kind { A(u8), B { c: i32 } }
macro_rules! m { ($x:expr) => { $x + 1 }; }
pub mod inner { pub fn f<'a>(s: &'a str) -> Option<&'a str> { Some(s) } }
fn main() { let mut map: HashMap<&str, i32> = HashMap::new(); map.insert("a", m!(1)); }
