// Package cache keeps recently used values in memory, sharded by key, with an
// optional store behind it for misses.
package cache

import (
	"context"
	"errors"
	"hash/fnv"
	"sync"
	"time"
)

// DefaultShards is the number of shards a cache gets when none is asked for.
const DefaultShards = 16

const (
	// MinTTL is the shortest lifetime an entry may be given.
	MinTTL = time.Second
	// MaxTTL is the longest.
	MaxTTL       = 24 * time.Hour
	evictBatch   = 64
	statsVersion = 2
)

// ErrMiss is returned when a key is in neither the cache nor its store.
var ErrMiss = errors.New("cache: miss")

var (
	errClosed   = errors.New("cache: closed")
	defaultOpts = Options{Shards: DefaultShards, TTL: time.Minute}
)

var hits, misses uint64

// Store is where values come from on a miss.
type Store interface {
	Load(ctx context.Context, key string) ([]byte, error)
	Save(ctx context.Context, key string, value []byte) error
}

// Observer hears about every lookup.
type Observer interface {
	Store
	Observe(key string, hit bool)
}

// Options configure a cache.
type Options struct {
	// Shards splits the keys so that locks are held briefly.
	Shards int
	// TTL is how long an entry lives.
	TTL   time.Duration
	Store Store
	OnEvict func(key string, value []byte)
}

// Cache is a sharded in-memory cache. It is safe for concurrent use.
type Cache struct {
	shards  []*shard
	ttl     time.Duration
	store   Store
	closed  bool
	closeMu sync.Mutex
}

type shard struct {
	lock    sync.RWMutex
	entries map[string]entry
}

type entry struct {
	value   []byte
	expires time.Time
}

// Key is the type of cache keys.
type Key = string

// Loader loads one value.
type Loader func(ctx context.Context, key Key) ([]byte, error)

type (
	// Stats counts what a cache did.
	Stats struct {
		Hits, Misses uint64
		Evictions    uint64
	}
	statsFunc func() Stats
)

// Pair holds two values of one type.
type Pair[T any] struct {
	First, Second T
}

// New makes a cache with the given options.
func New(opts Options) *Cache {
	if opts.Shards <= 0 {
		opts.Shards = DefaultShards
	}
	if opts.TTL < MinTTL {
		opts.TTL = MinTTL
	}
	c := &Cache{ttl: opts.TTL, store: opts.Store}
	for i := 0; i < opts.Shards; i++ {
		c.shards = append(c.shards, &shard{entries: make(map[string]entry)})
	}
	return c
}

// Get returns the value of key, loading it from the store on a miss.
func (c *Cache) Get(ctx context.Context, key string) ([]byte, error) {
	s := c.shardOf(key)
	s.lock.RLock()
	e, ok := s.entries[key]
	s.lock.RUnlock()
	if ok && time.Now().Before(e.expires) {
		hits++
		return e.value, nil
	}
	misses++
	if c.store == nil {
		return nil, ErrMiss
	}
	value, err := c.store.Load(ctx, key)
	if err != nil {
		return nil, err
	}
	c.Set(key, value)
	return value, nil
}

// Set stores value under key.
func (c *Cache) Set(key string, value []byte) {
	s := c.shardOf(key)
	s.lock.Lock()
	defer s.lock.Unlock()
	s.entries[key] = entry{value: value, expires: time.Now().Add(c.ttl)}
}

// Delete removes key.
func (c *Cache) Delete(key string) {
	s := c.shardOf(key)
	s.lock.Lock()
	delete(s.entries, key)
	s.lock.Unlock()
}

// Len counts the entries of every shard.
func (c *Cache) Len() int {
	n := 0
	for _, s := range c.shards {
		s.lock.RLock()
		n += len(s.entries)
		s.lock.RUnlock()
	}
	return n
}

// Close drops every entry; a closed cache answers nothing.
func (c *Cache) Close() error {
	c.closeMu.Lock()
	defer c.closeMu.Unlock()
	if c.closed {
		return errClosed
	}
	c.closed = true
	for _, s := range c.shards {
		s.lock.Lock()
		s.entries = nil
		s.lock.Unlock()
	}
	return nil
}

func (c *Cache) shardOf(key string) *shard {
	h := fnv.New32a()
	_, _ = h.Write([]byte(key))
	return c.shards[int(h.Sum32())%len(c.shards)]
}

func (s *shard) evictExpired(now time.Time) int {
	type victim struct{ key string }
	var victims []victim
	s.lock.Lock()
	defer s.lock.Unlock()
	for key, e := range s.entries {
		if now.After(e.expires) {
			victims = append(victims, victim{key})
		}
	}
	for _, v := range victims {
		delete(s.entries, v.key)
	}
	return len(victims)
}

func (p Pair[T]) Swap() Pair[T] { return Pair[T]{First: p.Second, Second: p.First} }

// Stats reports the counters.
func (Cache) Stats() Stats { return Stats{Hits: hits, Misses: misses} }

// Map applies f to every value.
func Map[T, U any](values []T, f func(T) U) []U {
	out := make([]U, 0, len(values))
	for _, v := range values {
		out = append(out, f(v))
	}
	return out
}

func init() {
	_ = defaultOpts
}
