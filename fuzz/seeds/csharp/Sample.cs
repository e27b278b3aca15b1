using System;
using System.Collections.Generic;
namespace App.Models;
/// <summary>Doc.</summary>
[Serializable]
public partial class Sample<T> : Base, IDisposable where T : class {
    private int first = 1, second = 2;
    public string Name { get; init; } = "";
    public Sample() : base() { }
    public void Dispose() => Console.WriteLine($"{Name} {first}");
    public record Point(int X, int Y);
    public event EventHandler? Changed;
    static async Task<int> RunAsync() { await Task.Delay(1); return 0; }
}
