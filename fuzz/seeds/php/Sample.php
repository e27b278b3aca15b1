<?php
namespace App\Models;
use App\Contracts\Shape as ShapeContract;
/** Doc. */
#[Attribute]
final class Sample extends Base implements ShapeContract {
    use Helpers;
    private int $first = 1, $second = 2;
    public function __construct(private readonly string $name = "x") { parent::__construct(); }
    public static function make(array ...$args): static { return new static(...$args); }
    public function area(): float { return fn($x) => $x * M_PI; }
}
function helper(?int $x): ?int { return $x ?? null; }
?>
<p><?= htmlspecialchars($name) ?></p>
