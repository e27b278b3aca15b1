package com.example.warehouse;

import java.time.Instant;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.Predicate;

/**
 * Tracks the stock of every product in one warehouse and the reservations that hold
 * part of it for open orders.
 */
@Service
@Transactional(readOnly = false)
public class Inventory implements AutoCloseable {

    /** Below this many units a product counts as running low. */
    public static final int LOW_STOCK_THRESHOLD = 5;
    private static final long RESERVATION_TTL_SECONDS = 15 * 60;

    private final StockRepository repository;
    private final Map<String, Integer> onHand = new ConcurrentHashMap<>();
    private final Map<String, List<Reservation>> reservations = new HashMap<>();
    private final Clock clock;
    protected volatile boolean closed, draining;

    /** Levels of stock a product can be at. */
    public enum Stock {
        OUT(0),
        LOW(1),
        AMPLE(2) {
            @Override
            public boolean reorder() {
                return false;
            }
        };

        private final int rank;

        Stock(int rank) {
            this.rank = rank;
        }

        public boolean reorder() {
            return true;
        }

        public int rank() {
            return rank;
        }
    }

    /** A hold on some units of a product for one order. */
    public record Reservation(String sku, int quantity, String orderId, Instant expires) {
        public Reservation {
            Objects.requireNonNull(sku, "sku");
            if (quantity <= 0) {
                throw new IllegalArgumentException("quantity must be positive");
            }
        }

        public boolean expiredAt(Instant now) {
            return now.isAfter(expires);
        }
    }

    /** What the inventory reports when asked for a product. */
    public interface Listener {
        void stockChanged(String sku, int before, int after);

        default void reservationExpired(Reservation reservation) {}
    }

    /** Builds an inventory from its parts. */
    public static final class Builder {
        private StockRepository repository;
        private Clock clock = Clock.system();

        public Builder repository(StockRepository repository) {
            this.repository = repository;
            return this;
        }

        public Builder clock(Clock clock) {
            this.clock = clock;
            return this;
        }

        public Inventory build() {
            return new Inventory(repository, clock);
        }
    }

    private final List<Listener> listeners = new ArrayList<>();

    public Inventory(StockRepository repository, Clock clock) {
        this.repository = repository;
        this.clock = clock;
        for (StockRecord record : repository.findAll()) {
            onHand.put(record.sku(), record.quantity());
        }
    }

    public static Builder builder() {
        return new Builder();
    }

    public void addListener(Listener listener) {
        listeners.add(listener);
    }

    /**
     * Holds {@code quantity} units of a product for an order.
     *
     * @return the reservation, or empty when too few units are free
     */
    public synchronized Optional<Reservation> reserve(String sku, int quantity, String orderId) {
        int free = available(sku);
        if (free < quantity) {
            return Optional.empty();
        }
        Reservation reservation =
                new Reservation(sku, quantity, orderId, clock.now().plusSeconds(RESERVATION_TTL_SECONDS));
        reservations.computeIfAbsent(sku, key -> new ArrayList<>()).add(reservation);
        return Optional.of(reservation);
    }

    public synchronized void release(Reservation reservation) {
        List<Reservation> held = reservations.getOrDefault(reservation.sku(), Collections.emptyList());
        held.remove(reservation);
    }

    public int available(String sku) {
        int reserved = reservations.getOrDefault(sku, List.of()).stream().mapToInt(Reservation::quantity).sum();
        return onHand.getOrDefault(sku, 0) - reserved;
    }

    public Stock level(String sku) {
        int free = available(sku);
        if (free <= 0) {
            return Stock.OUT;
        }
        return free < LOW_STOCK_THRESHOLD ? Stock.LOW : Stock.AMPLE;
    }

    public void receive(String sku, int quantity) {
        int before = onHand.getOrDefault(sku, 0);
        int after = before + quantity;
        onHand.put(sku, after);
        repository.save(new StockRecord(sku, after));
        listeners.forEach(listener -> listener.stockChanged(sku, before, after));
    }

    public List<String> find(Predicate<String> matches) {
        List<String> found = new ArrayList<>();
        for (String sku : onHand.keySet()) {
            if (matches.test(sku)) {
                found.add(sku);
            }
        }
        return found;
    }

    int expire() {
        Instant now = clock.now();
        int expired = 0;
        for (List<Reservation> held : reservations.values()) {
            for (Reservation reservation : List.copyOf(held)) {
                if (reservation.expiredAt(now)) {
                    held.remove(reservation);
                    listeners.forEach(listener -> listener.reservationExpired(reservation));
                    expired++;
                }
            }
        }
        return expired;
    }

    @Override
    public void close() {
        closed = true;
        Runnable flush = new Runnable() {
            @Override
            public void run() {
                repository.flush();
            }
        };
        flush.run();
    }
}

/** Where stock levels are kept between runs. */
interface StockRepository {
    int PAGE_SIZE = 500;

    List<StockRecord> findAll();

    Optional<StockRecord> findBySku(String sku);

    void save(StockRecord record);

    default void flush() {}
}

record StockRecord(String sku, int quantity) {}

/** Tells the time; tests give their own. */
@FunctionalInterface
interface Clock {
    Instant now();

    static Clock system() {
        return Instant::now;
    }
}

@interface Audited {
    String value() default "";

    int level() default 1;
}
