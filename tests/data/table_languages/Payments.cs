using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Microsoft.AspNetCore.Mvc;
using Microsoft.Extensions.Logging;

namespace Shop.Payments
{
    /// <summary>The currencies the shop takes.</summary>
    public enum Currency
    {
        Eur,
        Usd = 2,
        Gbp,
    }

    /// <summary>A payment gateway.</summary>
    public interface IGateway
    {
        string Name { get; }

        Task<Authorization> Authorize(Money amount, string token, CancellationToken cancel = default);

        Task Capture(Authorization authorization);

        event EventHandler<Authorization> Authorized;
    }

    public readonly struct Money : IEquatable<Money>
    {
        public static readonly Money Zero = new(0m, Currency.Eur);

        public decimal Amount { get; }
        public Currency Currency { get; }

        public Money(decimal amount, Currency currency)
        {
            Amount = amount;
            Currency = currency;
        }

        public bool Equals(Money other) => Amount == other.Amount && Currency == other.Currency;

        public static Money operator +(Money a, Money b) => new(a.Amount + b.Amount, a.Currency);

        public static implicit operator decimal(Money money) => money.Amount;

        public override string ToString() => $"{Amount} {Currency}";
    }

    public record Authorization(string Id, Money Amount, DateTimeOffset At);

    public record Receipt(string OrderId, decimal Amount)
    {
        public string Format() => $"{OrderId}: {Amount}";
    }

    public delegate void PaymentFailed(string orderId, Exception error);

    /// <summary>Charges orders through the configured gateway.</summary>
    public sealed class PaymentService : IDisposable
    {
        public const int MaxRetries = 3;
        private static readonly TimeSpan RetryDelay = TimeSpan.FromSeconds(2);

        private readonly IGateway _gateway;
        private readonly ILogger<PaymentService> _logger;
        private readonly Dictionary<string, Receipt> _receipts = new(), _refunds = new();
        private int _attempts;

        public event PaymentFailed Failed;

        public PaymentService(IGateway gateway, ILogger<PaymentService> logger)
        {
            _gateway = gateway ?? throw new ArgumentNullException(nameof(gateway));
            _logger = logger;
        }

        public int Attempts => _attempts;

        public IReadOnlyCollection<Receipt> Receipts
        {
            get { return _receipts.Values; }
        }

        public Receipt this[string orderId] => _receipts[orderId];

        /// <summary>Charges an order, retrying a failed gateway call.</summary>
        public async Task<Receipt> Charge(string orderId, Money amount, string token)
        {
            for (var attempt = 1; ; attempt++)
            {
                try
                {
                    var authorization = await _gateway.Authorize(amount, token);
                    await _gateway.Capture(authorization);
                    var receipt = new Receipt(orderId, amount.Amount);
                    _receipts[orderId] = receipt;
                    return receipt;
                }
                catch (TimeoutException error) when (attempt < MaxRetries)
                {
                    _logger.LogWarning(error, "Retrying {OrderId}", orderId);
                    await Task.Delay(Backoff(attempt));
                }
                catch (Exception error)
                {
                    Failed?.Invoke(orderId, error);
                    throw;
                }
                finally
                {
                    Interlocked.Increment(ref _attempts);
                }
            }

            static TimeSpan Backoff(int attempt) => RetryDelay * attempt;
        }

        public bool Refund(string orderId)
        {
            if (!_receipts.Remove(orderId, out var receipt))
            {
                return false;
            }
            _refunds[orderId] = receipt;
            return true;
        }

        internal IEnumerable<Receipt> Since(DateTimeOffset when) =>
            _receipts.Values.Where(receipt => receipt.Amount > 0);

        public void Dispose()
        {
            _receipts.Clear();
        }

        ~PaymentService()
        {
            Dispose();
        }

        private sealed class RetryState
        {
            public int Count;
            public Exception Last;
        }
    }

    [ApiController]
    [Route("api/payments")]
    public class PaymentsController : ControllerBase
    {
        private readonly PaymentService _payments;

        public PaymentsController(PaymentService payments) => _payments = payments;

        [HttpPost("{orderId}")]
        public async Task<IActionResult> Pay(string orderId, [FromBody] PayRequest request)
        {
            var receipt = await _payments.Charge(orderId, request.Amount, request.Token);
            return Ok(receipt);
        }

        [HttpGet]
        public IActionResult List() => Ok(_payments.Receipts);

        protected virtual void OnPaid(Receipt receipt) { }
    }

    public class PayRequest
    {
        public Money Amount { get; init; }
        public string Token { get; init; } = "";
    }

    public static class MoneyExtensions
    {
        public static Money Sum(this IEnumerable<Money> amounts) =>
            amounts.Aggregate(Money.Zero, (total, next) => total + next);
    }

    namespace Testing
    {
        public class FakeGateway : IGateway
        {
            public string Name => "fake";
            public event EventHandler<Authorization> Authorized;

            public Task<Authorization> Authorize(Money amount, string token, CancellationToken cancel = default) =>
                Task.FromResult(new Authorization(Guid.NewGuid().ToString(), amount, DateTimeOffset.UtcNow));

            public Task Capture(Authorization authorization) => Task.CompletedTask;
        }
    }
}
