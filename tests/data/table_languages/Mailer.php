<?php

declare(strict_types=1);

namespace App\Mail;

use InvalidArgumentException;
use Psr\Log\LoggerInterface;

const MAX_RECIPIENTS = 50;

define('MAILER_VERSION', '2.3');

/**
 * How urgently a message goes out.
 */
enum Priority: int
{
    case Low = 1;
    case Normal = 3;
    case High = 5;

    public const DEFAULT = self::Normal;

    public function header(): string
    {
        return (string) $this->value;
    }

    public static function fromHeader(string $header): self
    {
        return self::from((int) $header);
    }
}

/**
 * Delivers a rendered message.
 */
interface Transport
{
    public function deliver(Message $message): bool;

    public function name(): string;
}

trait HasHeaders
{
    protected array $headers = [];

    public function withHeader(string $name, string $value): static
    {
        $copy = clone $this;
        $copy->headers[$name] = $value;
        return $copy;
    }

    public function headers(): array
    {
        return $this->headers;
    }
}

final class Message
{
    use HasHeaders;

    public function __construct(
        public readonly string $to,
        public readonly string $subject,
        public readonly string $body,
        private Priority $priority = Priority::Normal,
    ) {
        if (!filter_var($to, FILTER_VALIDATE_EMAIL)) {
            throw new InvalidArgumentException("Bad address: $to");
        }
    }

    public function priority(): Priority
    {
        return $this->priority;
    }
}

abstract class BaseTransport implements Transport
{
    protected int $sent = 0;

    abstract protected function send(Message $message): bool;

    public function deliver(Message $message): bool
    {
        $delivered = $this->send($message);
        if ($delivered) {
            $this->sent++;
        }
        return $delivered;
    }

    public function sent(): int
    {
        return $this->sent;
    }
}

class SmtpTransport extends BaseTransport
{
    public const PORT = 587, SECURE_PORT = 465;

    private $socket;

    public function __construct(private string $host, private int $port = self::PORT)
    {
    }

    public function name(): string
    {
        return "smtp://{$this->host}:{$this->port}";
    }

    protected function send(Message $message): bool
    {
        $this->socket ??= fsockopen($this->host, $this->port);
        return fwrite($this->socket, $message->body) !== false;
    }
}

#[Service]
class Mailer
{
    private array $queue = [];
    private static ?Mailer $instance = null;

    public function __construct(
        private Transport $transport,
        private ?LoggerInterface $logger = null,
    ) {
    }

    public static function instance(Transport $transport): self
    {
        return self::$instance ??= new self($transport);
    }

    /**
     * Sends at once, or queues a low-priority message.
     */
    public function send(Message $message): bool
    {
        if ($message->priority() === Priority::Low) {
            $this->queue[] = $message;
            return true;
        }
        $sent = $this->transport->deliver($message);
        $this->logger?->info('sent', ['to' => $message->to, 'ok' => $sent]);
        return $sent;
    }

    public function flush(): int
    {
        $count = 0;
        foreach ($this->queue as $message) {
            $count += (int) $this->transport->deliver($message);
        }
        $this->queue = [];
        return $count;
    }

    protected function onFailure(callable $handler): void
    {
        $wrapped = function (Message $message) use ($handler) {
            return $handler($message);
        };
        $spy = new class {
            public function record(): void {}
        };
    }
}

function render_template(string $template, array $vars = []): string
{
    return strtr($template, array_combine(
        array_map(fn ($key) => '{' . $key . '}', array_keys($vars)),
        array_values($vars),
    ));
}

function mailer(): Mailer
{
    return Mailer::instance(new SmtpTransport('localhost'));
}
