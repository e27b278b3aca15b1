package sample

import (
	"fmt"
	str "strings"
)

// Shape is a doc.
type Shape interface{ Area() float64 }

type Circle struct {
	R    float64 `json:"r"`
	Base
}

func (c *Circle) Area() float64 { return 3.14 * c.R * c.R }

func Make[T any](xs ...T) (out []T, err error) {
	defer func() { recover() }()
	go fmt.Println(str.ToUpper("x"))
	var a, b = 1, 2
	_ = a + b
	return xs, nil
}
