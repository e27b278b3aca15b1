//! A double-entry ledger: accounts, the entries posted to them, and a store that keeps
//! them between runs.

use std::collections::BTreeMap;
use std::fmt;
use std::io::{self, Write};

/// The smallest amount the ledger records, in cents.
pub const MIN_AMOUNT: i64 = 1;
const MAX_MEMO_LEN: usize = 140;
pub static LEDGER_VERSION: &str = "3";

/// An account's identifier.
pub type AccountId = u32;

/// Everything that can go wrong while posting.
#[derive(Debug, PartialEq, Eq)]
pub enum LedgerError {
    /// The account is not open.
    UnknownAccount(AccountId),
    /// Debits and credits of a transaction differ.
    Unbalanced { debits: i64, credits: i64 },
    Closed,
    #[allow(dead_code)]
    Io(String),
}

impl fmt::Display for LedgerError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            LedgerError::UnknownAccount(id) => write!(f, "unknown account {id}"),
            LedgerError::Unbalanced { debits, credits } => write!(f, "{debits} != {credits}"),
            LedgerError::Closed => f.write_str("ledger closed"),
            LedgerError::Io(message) => f.write_str(message),
        }
    }
}

impl std::error::Error for LedgerError {}

impl From<io::Error> for LedgerError {
    fn from(error: io::Error) -> Self {
        LedgerError::Io(error.to_string())
    }
}

/// One side of a transaction.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum Entry {
    Debit(AccountId, i64),
    Credit(AccountId, i64),
}

impl Entry {
    pub fn account(&self) -> AccountId {
        match *self {
            Entry::Debit(account, _) | Entry::Credit(account, _) => account,
        }
    }

    pub fn signed(&self) -> i64 {
        match *self {
            Entry::Debit(_, amount) => amount,
            Entry::Credit(_, amount) => -amount,
        }
    }
}

/// An account and its running balance.
#[derive(Debug, Default, Clone)]
pub struct Account {
    pub id: AccountId,
    pub name: String,
    balance: i64,
    entries: Vec<Entry>,
}

impl Account {
    pub fn new(id: AccountId, name: impl Into<String>) -> Self {
        Account { id, name: name.into(), ..Default::default() }
    }

    pub fn balance(&self) -> i64 {
        self.balance
    }

    fn apply(&mut self, entry: Entry) {
        self.balance += entry.signed();
        self.entries.push(entry);
    }
}

/// Something that can be posted as one transaction.
pub trait Postable {
    /// The entries of the transaction.
    fn entries(&self) -> Vec<Entry>;

    fn memo(&self) -> &str {
        ""
    }
}

/// The ledger.
pub struct Ledger<S: store::Store = store::MemoryStore> {
    accounts: BTreeMap<AccountId, Account>,
    store: S,
    closed: bool,
}

impl<S: store::Store> Ledger<S> {
    pub fn with_store(store: S) -> Self {
        Ledger { accounts: BTreeMap::new(), store, closed: false }
    }

    pub fn open(&mut self, id: AccountId, name: &str) -> &mut Account {
        self.accounts.entry(id).or_insert_with(|| Account::new(id, name))
    }

    /// Posts a transaction whose debits equal its credits.
    pub fn post<P: Postable + ?Sized>(&mut self, transaction: &P) -> Result<(), LedgerError> {
        fn totals(entries: &[Entry]) -> (i64, i64) {
            entries.iter().fold((0, 0), |(debits, credits), entry| match entry {
                Entry::Debit(_, amount) => (debits + amount, credits),
                Entry::Credit(_, amount) => (debits, credits + amount),
            })
        }

        if self.closed {
            return Err(LedgerError::Closed);
        }
        let entries = transaction.entries();
        let (debits, credits) = totals(&entries);
        if debits != credits {
            return Err(LedgerError::Unbalanced { debits, credits });
        }
        for entry in &entries {
            let account = self
                .accounts
                .get_mut(&entry.account())
                .ok_or(LedgerError::UnknownAccount(entry.account()))?;
            account.apply(*entry);
        }
        self.store.append(&entries)?;
        Ok(())
    }

    pub fn close(mut self) -> S {
        self.closed = true;
        self.store
    }
}

impl<S: store::Store> fmt::Debug for Ledger<S> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Ledger").field("accounts", &self.accounts.len()).finish()
    }
}

pub mod store {
    //! Where posted entries go.
    use super::Entry;
    use std::io;

    pub trait Store {
        fn append(&mut self, entries: &[Entry]) -> io::Result<()>;
    }

    #[derive(Default)]
    pub struct MemoryStore {
        pub entries: Vec<Entry>,
    }

    impl Store for MemoryStore {
        fn append(&mut self, entries: &[Entry]) -> io::Result<()> {
            self.entries.extend_from_slice(entries);
            Ok(())
        }
    }

    pub struct FileStore {
        path: std::path::PathBuf,
    }

    impl FileStore {
        pub fn open(path: impl Into<std::path::PathBuf>) -> io::Result<Self> {
            Ok(FileStore { path: path.into() })
        }
    }

    impl Store for FileStore {
        fn append(&mut self, entries: &[Entry]) -> io::Result<()> {
            let mut file = std::fs::OpenOptions::new().append(true).create(true).open(&self.path)?;
            for entry in entries {
                writeln!(file, "{entry:?}")?;
            }
            Ok(())
        }
    }
}

macro_rules! transfer {
    ($from:expr => $to:expr, $amount:expr) => {
        vec![Entry::Credit($from, $amount), Entry::Debit($to, $amount)]
    };
}

pub fn report(ledger: &Ledger, out: &mut impl Write) -> io::Result<()> {
    for account in ledger.accounts.values() {
        writeln!(out, "{:>6} {:<20} {:>10}", account.id, account.name, account.balance())?;
    }
    Ok(())
}

#[cfg(test)]
mod tests {
    use super::*;

    struct Transfer(Vec<Entry>);

    impl Postable for Transfer {
        fn entries(&self) -> Vec<Entry> {
            self.0.clone()
        }
    }

    #[test]
    fn posting_moves_the_amount() {
        let mut ledger = Ledger::with_store(store::MemoryStore::default());
        ledger.open(1, "cash");
        ledger.open(2, "sales");
        ledger.post(&Transfer(transfer!(2 => 1, 500))).unwrap();
        assert_eq!(ledger.accounts[&1].balance(), 500);
    }
}
